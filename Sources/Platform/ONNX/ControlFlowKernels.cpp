// If: runs one of two planned branches.
#include "Platform/ONNX/Detail/Kernel.h"

namespace onnxgraph {

namespace {

// The branch indices are read once at load, and a missing branch fails there rather than at run
// time.
KernelFunction makeIf(const NodeInfo& info) {
    const int thenBranch = info.attributes.graph("then_branch");
    const int elseBranch = info.attributes.graph("else_branch");
    if (thenBranch < 0 || elseBranch < 0) info.fail("If needs both branches");
    return [=](KernelContext& c) {
        const Tensor& condition = c.input(0);
        // Any nonzero value picks then_branch; a condition with zero or several elements fails.
        if (condition.count() != 1) kernelFailure("If condition must hold one value");
        const int branch = condition.integerAt(0) != 0 ? thenBranch : elseBranch;
        c.runSubgraph(branch);
        const size_t count = c.subgraphOutputCount(branch);
        // The branch must give exactly the node's output count, and outputs nobody wants are not
        // copied.
        if (count != c.outputCount())
            kernelFailure("the branch gives " + std::to_string(count) + " outputs for " +
                          std::to_string(c.outputCount()));
        for (size_t i = 0; i < count; ++i)
            if (c.wantsOutput(i)) c.output(i) = c.subgraphOutput(branch, i);
    };
}

}  // namespace

void registerControlFlowKernels(KernelRegistry& r) { r["If"] = {makeIf, true}; }

}  // namespace onnxgraph
