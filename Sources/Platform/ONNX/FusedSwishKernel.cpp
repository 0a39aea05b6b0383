// x * sigmoid(x) in one pass, for the Sigmoid and Mul the loader merged; with
// a second input y, y * sigmoid(x) (a gated linear unit's gate) when the two
// have one shape, else the original nodes; or y * sigmoid(x) for the two
// halves of one input a Split parted.
#include "Platform/ONNX/Detail/Broadcast.h"
#include "Platform/ONNX/Detail/GraphFusion.h"
#include "Platform/ONNX/Detail/KernelChain.h"
#include "Platform/ONNX/Detail/VectorMath.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace onnxgraph {

namespace {

// y * sigmoid(x) for the two parts of one input along an axis: read where
// they lie when they are halves of float32 values, else the original nodes
// run on copies of them.
KernelFunction makeHalvesSwish(const NodeInfo& info, std::shared_ptr<KernelChain> unfused) {
    const int64_t axisAttribute = info.attributes.integer("halves_axis", 0);
    const int64_t gatePart = info.attributes.integer("gate_half", 1) != 0 ? 1 : 0;
    Shape sizes = info.attributes.integers("halves");
    if (info.hasInput(1)) {
        const Tensor* given = info.constantInput(1);
        if (given && given->type() == ElementType::Int64) sizes = given->integers();
    }
    if (sizes.size() != 2 || sizes[0] < 0 || sizes[1] < 0)
        info.fail("the gated unit's parts are not two sizes known at load");
    return [unfused, axisAttribute, sizes, gatePart](KernelContext& c) {
        const Tensor& x = c.input(0);
        const auto axis = static_cast<size_t>(normalizeAxis(axisAttribute, static_cast<int64_t>(x.rank())));
        if (x.dim(axis) != sizes[0] + sizes[1])
            kernelFailure("Split sizes add up to " + std::to_string(sizes[0] + sizes[1]) + ", not " +
                          std::to_string(x.dim(axis)));
        // Each of `outer` blocks of the input holds a run of the first part,
        // then one of the second.
        int64_t after = 1;
        for (size_t d = axis + 1; d < x.rank(); ++d) after *= x.dim(d);
        const int64_t runs[2] = {sizes[0] * after, sizes[1] * after};
        const int64_t block = runs[0] + runs[1];
        const int64_t outer = block == 0 ? 0 : x.count() / block;
        Shape shapes[2] = {x.shape(), x.shape()};
        shapes[0][axis] = sizes[0];
        shapes[1][axis] = sizes[1];
        if (x.type() != ElementType::Float32 || sizes[0] != sizes[1]) {
            Tensor parts[2] = {Tensor(x.type(), shapes[0]), Tensor(x.type(), shapes[1])};
            const size_t bytes = elementSize(x.type());
            const auto* from = static_cast<const unsigned char*>(x.raw());
            for (int64_t o = 0; o < outer; ++o)
                for (int part = 0; part < 2; ++part)
                    std::memcpy(
                        static_cast<unsigned char*>(parts[part].raw()) + static_cast<size_t>(o * runs[part]) * bytes,
                        from + static_cast<size_t>(o * block + (part ? runs[0] : 0)) * bytes,
                        static_cast<size_t>(runs[part]) * bytes);
            unfused->run(c, {&parts[gatePart], &parts[1 - gatePart]});
            return;
        }
        Tensor& out = c.output(0);
        out.resize(ElementType::Float32, shapes[0]);
        forEachHalvesStretch(x.data<float>(), out.data<float>(), out.count(), runs[0],
                             [gatePart](const float* first, const float* second, float* r, int64_t n) {
                                 if (gatePart == 1)
                                     vectorGatedSigmoid(first, second, r, n);
                                 else
                                     vectorGatedSigmoid(second, first, r, n);
                             });
    };
}

KernelFunction makeSwish(const NodeInfo& info) {
    const bool halves = info.attributes.has("halves_axis");
    const bool gated = halves || info.hasInput(1);
    auto unfused = std::make_shared<KernelChain>();
    const size_t gate = unfused->add(info, "Sigmoid", {}, {0});
    unfused->add(info, "Mul", {}, {gated ? 1 : 0, KernelChain::resultOf(gate)});
    if (halves) return makeHalvesSwish(info, unfused);
    return [unfused, gated](KernelContext& c) {
        const Tensor& x = c.input(0);
        const bool done = forEachFloatPairStretch(
            c, x, c.input(gated ? 1 : 0), [gated](const float* p, const float* q, float* r, int64_t n) {
                if (gated)
                    vectorGatedSigmoid(q, p, r, n);
                else
                    vectorSwish(p, r, n);
            });
        if (!done) unfused->run(c);
    };
}

}  // namespace

void registerFusedSwishKernel(KernelRegistry& r) { r[fusedSwishOperator] = {makeSwish}; }

}  // namespace onnxgraph
