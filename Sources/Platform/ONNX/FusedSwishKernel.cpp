// x * sigmoid(x) in one pass, for the Sigmoid and Mul the loader merged; with
// a second input y, y * sigmoid(x) (a gated linear unit's gate) when the two
// have one shape, else the original nodes.
#include "Platform/ONNX/Detail/Broadcast.h"
#include "Platform/ONNX/Detail/GraphFusion.h"
#include "Platform/ONNX/Detail/KernelChain.h"
#include "Platform/ONNX/Detail/VectorMath.h"

namespace onnxgraph {

namespace {

KernelFunction makeSwish(const NodeInfo& info) {
    const bool gated = info.hasInput(1);
    auto unfused = std::make_shared<KernelChain>();
    const size_t gate = unfused->add(info, "Sigmoid", {}, {0});
    unfused->add(info, "Mul", {}, {gated ? 1 : 0, KernelChain::resultOf(gate)});
    return [unfused, gated](KernelContext& c) {
        const Tensor& x = c.input(0);
        const Tensor& y = c.input(gated ? 1 : 0);
        if (x.type() != ElementType::Float32 || y.type() != ElementType::Float32 || y.shape() != x.shape()) {
            unfused->run(c);
            return;
        }
        Tensor& out = c.output(0);
        out.resize(ElementType::Float32, x.shape());
        const float* p = x.data<float>();
        const float* q = y.data<float>();
        float* r = out.data<float>();
        parallelRange(x.count(), elementGrain, [&](int64_t first, int64_t last) {
            if (gated)
                vectorGatedSigmoid(q + first, p + first, r + first, last - first);
            else
                vectorSwish(p + first, r + first, last - first);
        });
    };
}

}  // namespace

void registerFusedSwishKernel(KernelRegistry& r) { r[fusedSwishOperator] = {makeSwish}; }

}  // namespace onnxgraph
