#pragma once

// One kernel run on tensors of the caller's own, outside any graph: for
// checking a kernel against a reference and for timing it alone.

#include "Platform/ONNX/Detail/Kernel.h"
#include "Platform/ONNX/KernelScratch.h"

#include <string>
#include <utility>
#include <vector>

namespace onnxgraph {

// A node's view of its operands: the inputs given (null for an absent one),
// `outputs` outputs, and working buffers of its own.
class OperandContext final : public KernelContext {
public:
    explicit OperandContext(std::vector<const Tensor*> inputs, size_t outputs = 1)
        : inputs_(std::move(inputs)), outputs_(outputs) {}

    size_t inputCount() const override { return inputs_.size(); }
    bool hasInput(size_t index) const override { return index < inputs_.size() && inputs_[index]; }
    const Tensor& input(size_t index) const override { return *inputs_.at(index); }
    size_t outputCount() const override { return outputs_.size(); }
    bool wantsOutput(size_t index) const override { return index < outputs_.size(); }
    Tensor& output(size_t index) override { return outputs_.at(index); }
    void runSubgraph(int) override { kernelFailure("no subgraph here"); }
    size_t subgraphOutputCount(int) const override { return 0; }
    const Tensor& subgraphOutput(int, size_t index) const override { return outputs_.at(index); }
    void* scratchBytes(size_t index, int64_t count, size_t size) override {
        return scratch_.buffer(index, static_cast<size_t>(count) * size);
    }

private:
    std::vector<const Tensor*> inputs_;
    std::vector<Tensor> outputs_;
    KernelScratch scratch_;
};

// The registered kernel of `opType` for a node with `inputs` inputs (all
// present) and `outputs` outputs; `constants` binds inputs to constant
// tensors (null for the others), which the kernel may prepare at once and
// must then not read at run time.
inline KernelFunction standaloneKernel(const std::string& opType, size_t inputs, size_t outputs,
                                       Attributes attributes = {}, int64_t opset = 17,
                                       std::vector<const Tensor*> constants = {}) {
    NodeInfo info;
    info.constantInputs = std::move(constants);
    info.opType = opType;
    info.name = opType;
    info.opset = opset;
    info.outputCount = outputs;
    info.inputPresent.assign(inputs, true);
    info.attributes = std::move(attributes);
    return kernelRegistry().at(opType).factory(info);
}

}  // namespace onnxgraph
