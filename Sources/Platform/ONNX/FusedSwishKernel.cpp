// x * sigmoid(x) in one pass, for the Sigmoid and Mul the loader merged.
#include "Platform/ONNX/Detail/Broadcast.h"
#include "Platform/ONNX/Detail/GraphFusion.h"
#include "Platform/ONNX/Detail/KernelChain.h"
#include "Platform/ONNX/Detail/VectorMath.h"

namespace onnxgraph {

namespace {

KernelFunction makeSwish(const NodeInfo& info) {
    auto unfused = std::make_shared<KernelChain>();
    const size_t gate = unfused->add(info, "Sigmoid", {}, {0});
    unfused->add(info, "Mul", {}, {0, KernelChain::resultOf(gate)});
    return [unfused](KernelContext& c) {
        const Tensor& x = c.input(0);
        if (x.type() != ElementType::Float32) {
            unfused->run(c);
            return;
        }
        Tensor& out = c.output(0);
        out.resize(ElementType::Float32, x.shape());
        const float* p = x.data<float>();
        float* r = out.data<float>();
        parallelRange(x.count(), elementGrain,
                      [&](int64_t first, int64_t last) { vectorSwish(p + first, r + first, last - first); });
    };
}

}  // namespace

void registerFusedSwishKernel(KernelRegistry& r) { r[fusedSwishOperator] = {makeSwish}; }

}  // namespace onnxgraph
