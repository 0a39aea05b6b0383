#include "Platform/ONNX/Detail/PlannedGraph.h"
#include "Platform/ONNX/Detail/ThreadBudget.h"
#include "Platform/ONNX/Graph.h"

namespace onnxgraph {

namespace {

class SlotContext final : public KernelContext {
public:
    SlotContext(const PlannedGraph& plan, const PlannedNode& node, std::vector<Tensor>& slots)
        : plan_(plan), node_(node), slots_(slots) {}

    size_t inputCount() const override { return node_.inputs.size(); }
    bool hasInput(size_t index) const override { return index < node_.inputs.size() && node_.inputs[index] >= 0; }
    const Tensor& input(size_t index) const override {
        if (!hasInput(index)) kernelFailure("input " + std::to_string(index) + " is missing");
        const Tensor& value = slots_[static_cast<size_t>(node_.inputs[index])];
        if (!value.defined()) kernelFailure("input " + std::to_string(index) + " has no value");
        return value;
    }
    size_t outputCount() const override { return node_.outputs.size(); }
    bool wantsOutput(size_t index) const override { return index < node_.outputs.size() && node_.outputs[index] >= 0; }
    Tensor& output(size_t index) override {
        if (!wantsOutput(index)) return scratch_;
        return slots_[static_cast<size_t>(node_.outputs[index])];
    }
    std::vector<Tensor> runSubgraph(int graph) override {
        const NodeList& list = plan_.subgraphs.at(static_cast<size_t>(graph));
        runNodes(plan_, list, slots_);
        std::vector<Tensor> outputs;
        for (int slot : list.outputSlots) outputs.push_back(slots_[static_cast<size_t>(slot)]);
        return outputs;
    }

private:
    const PlannedGraph& plan_;
    const PlannedNode& node_;
    std::vector<Tensor>& slots_;
    Tensor scratch_;
};

}  // namespace

void runNodes(const PlannedGraph& plan, const NodeList& list, std::vector<Tensor>& slots) {
    for (const PlannedNode& node : list.nodes) {
        SlotContext context(plan, node, slots);
        try {
            node.run(context);
        } catch (const GraphError& error) {
            if (std::string(error.what()).rfind("node '", 0) == 0) throw;
            throw GraphError(error.kind(), node.label + ": " + error.what());
        } catch (const std::exception& error) {
            throw GraphError(GraphError::Kind::invalidNode, node.label + ": " + error.what());
        }
    }
}

Tensor& Graph::Context::input(size_t index) { return slots_.at(static_cast<size_t>(graph_->inputSlots_.at(index))); }

const Tensor& Graph::Context::output(size_t index) const {
    return slots_.at(static_cast<size_t>(graph_->outputSlots_.at(index)));
}

std::unique_ptr<Graph::Context> Graph::makeContext() const {
    auto context = std::make_unique<Context>();
    context->graph_ = this;
    context->slots_ = plan_->constants;
    return context;
}

void Graph::run(Context& context, size_t threadCount) const {
    if (context.graph_ != this) throw std::invalid_argument("context belongs to another graph");
    ThreadBudgetScope budget(threadCount);
    for (size_t i = 0; i < inputs_.size(); ++i) {
        const ValueInfo& info = inputs_[i];
        const Tensor& value = context.input(i);
        if (!value.defined()) throw GraphError(GraphError::Kind::invalidInput, "input '" + info.name + "' is missing");
        if (value.type() != info.type)
            throw GraphError(GraphError::Kind::invalidInput, "input '" + info.name + "' should be " +
                                                                 elementTypeName(info.type) + ", not " +
                                                                 elementTypeName(value.type()));
        bool fits = !info.shapeKnown || value.rank() == info.shape.size();
        for (size_t d = 0; fits && info.shapeKnown && d < info.shape.size(); ++d)
            fits = info.shape[d] < 0 || info.shape[d] == value.dim(d);
        if (!fits)
            throw GraphError(GraphError::Kind::invalidInput, "input '" + info.name + "' should have shape " +
                                                                 describeShape(info.shape) + ", not " +
                                                                 describeShape(value.shape()));
    }
    // Views made by the previous run would keep their sources shared and
    // force fresh allocations; drop them first.
    auto dropViews = [&](const NodeList& list) {
        for (const PlannedNode& node : list.nodes)
            if (node.aliases)
                for (int slot : node.outputs)
                    if (slot >= 0) context.slots_[static_cast<size_t>(slot)] = Tensor();
    };
    dropViews(plan_->main);
    for (const NodeList& branch : plan_->subgraphs) dropViews(branch);
    runNodes(*plan_, plan_->main, context.slots_);
    for (size_t i = 0; i < outputs_.size(); ++i)
        if (!context.output(i).defined())
            throw GraphError(GraphError::Kind::invalidNode, "output '" + outputs_[i].name + "' was not computed");
}

}  // namespace onnxgraph
