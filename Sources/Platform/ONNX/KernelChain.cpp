/*
 * Runs several registered kernels in sequence as if they were one node, each step fed from the
 * merged node's inputs or from earlier steps' results. add builds a one-output NodeInfo for each
 * step from the merged node's name and opset, and creates the step's kernel through the registry.
 * runInto then walks the steps in order, wrapping the outer context in a StepContext for each one.
 * Only the final step writes to the caller's tensor; earlier results live in a local vector for
 * the length of one run.
 */
#include "Platform/ONNX/Detail/KernelChain.h"

namespace onnxgraph {

namespace {

// Presents one step with exactly one output while forwarding subgraph and scratch requests to the
// outer context; any output index other than 0 lands in a private tensor that is thrown away with
// the step.
class StepContext final : public KernelContext {
public:
    StepContext(KernelContext& outer, std::vector<const Tensor*> inputs, Tensor& output)
        : outer_(outer), inputs_(std::move(inputs)), output_(output) {}

    size_t inputCount() const override { return inputs_.size(); }
    bool hasInput(size_t index) const override { return index < inputs_.size() && inputs_[index]; }
    const Tensor& input(size_t index) const override {
        if (!hasInput(index)) kernelFailure("input " + std::to_string(index) + " is missing");
        return *inputs_[index];
    }
    size_t outputCount() const override { return 1; }
    bool wantsOutput(size_t index) const override { return index == 0; }
    Tensor& output(size_t index) override { return index == 0 ? output_ : scratch_; }
    void runSubgraph(int graph) override { outer_.runSubgraph(graph); }
    size_t subgraphOutputCount(int graph) const override { return outer_.subgraphOutputCount(graph); }
    const Tensor& subgraphOutput(int graph, size_t index) const override { return outer_.subgraphOutput(graph, index); }
    void* scratchBytes(size_t index, int64_t count, size_t size) override {
        return outer_.scratchBytes(index, count, size);
    }

private:
    KernelContext& outer_;
    std::vector<const Tensor*> inputs_;
    Tensor& output_;
    Tensor scratch_;
};

}  // namespace

Attribute integersAttribute(std::vector<int64_t> values) {
    Attribute a;
    a.kind = Attribute::Kind::integers;
    a.ints = std::move(values);
    return a;
}

Attribute integerAttribute(int64_t value) {
    Attribute a;
    a.kind = Attribute::Kind::integer;
    a.i = value;
    return a;
}

Attribute numberAttribute(float value) {
    Attribute a;
    a.kind = Attribute::Kind::number;
    a.f = value;
    return a;
}

// Operand n >= 0 names input n of the merged node, and operand -k-1 names the result of step k, so
// -1 is step 0 and -3 is step 2. Returns the new step's index.
size_t KernelChain::add(const NodeInfo& node, const std::string& opType, Attributes attributes,
                        std::vector<int> operands) {
    NodeInfo info;
    info.opType = opType;
    info.name = node.name;
    info.opset = node.opset;
    info.attributes = std::move(attributes);
    info.inputPresent.assign(operands.size(), true);
    info.outputCount = 1;
    const auto& entry = kernelRegistry().at(opType);
    steps_.push_back({entry.factory(info), std::move(operands)});
    return steps_.size() - 1;
}

void KernelChain::run(KernelContext& context, const std::vector<const Tensor*>& substitutes) const {
    runInto(context, context.output(0), substitutes);
}

void KernelChain::runInto(KernelContext& context, Tensor& result, const std::vector<const Tensor*>& substitutes) const {
    // An optional input the merged node lacks is absent for the step too.
    auto input = [&](size_t index) -> const Tensor* {
        if (index < substitutes.size() && substitutes[index]) return substitutes[index];
        return context.hasInput(index) ? &context.input(index) : nullptr;
    };
    std::vector<Tensor> results(steps_.size());
    for (size_t s = 0; s < steps_.size(); ++s) {
        std::vector<const Tensor*> inputs;
        // Results are filled in step order, so a negative operand must name an earlier step.
        for (int operand : steps_[s].operands)
            inputs.push_back(operand >= 0 ? input(static_cast<size_t>(operand))
                                          : &results[static_cast<size_t>(-operand - 1)]);
        // The last step writes straight into result, so its output needs no copy; earlier steps
        // fill results[s].
        Tensor& output = s + 1 == steps_.size() ? result : results[s];
        StepContext step(context, std::move(inputs), output);
        steps_[s].run(step);
    }
}

}  // namespace onnxgraph
