#pragma once

// A few standard kernels run one after another on tensors of their own: the
// way a merged node computes what its original nodes would have, for inputs
// its own fast path does not take (another element type, a shape it was not
// planned for). Results and errors are those of the original nodes.

#include "Platform/ONNX/Detail/Kernel.h"

#include <memory>
#include <string>
#include <vector>

namespace onnxgraph {

class KernelChain {
public:
    // An operand of a step: input `index` of the merged node, or the result
    // of an earlier step (see resultOf).
    static int resultOf(size_t step) { return -static_cast<int>(step) - 1; }

    // Appends a step running the kernel of `opType` over `operands`; returns
    // its index. `node` is the merged node (its name and operator set). An
    // operand naming an input the merged node lacks is absent for the step.
    size_t add(const NodeInfo& node, const std::string& opType, Attributes attributes, std::vector<int> operands);
    // Runs every step; the last one writes the merged node's output 0. Steps
    // read substitutes[i] for input i where it is given (an input the merged
    // kernel keeps in another form).
    void run(KernelContext& context, const std::vector<const Tensor*>& substitutes = {}) const;
    // The same with the last step writing `result` instead (a value the
    // merged kernel goes on to use).
    void runInto(KernelContext& context, Tensor& result, const std::vector<const Tensor*>& substitutes = {}) const;

private:
    struct Step {
        KernelFunction run;
        std::vector<int> operands;
    };
    std::vector<Step> steps_;
};

// Attributes for a step.
Attribute integersAttribute(std::vector<int64_t> values);
Attribute integerAttribute(int64_t value);
Attribute numberAttribute(float value);

}  // namespace onnxgraph
