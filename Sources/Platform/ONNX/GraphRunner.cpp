/*
 * Runs a planned graph node by node over one vector of tensor slots, reusing buffers through a
 * pool and skipping nodes whose remembered results are still current. Graph::run checks the
 * caller's inputs against their declared types and shapes, returns the last run's views and
 * outputs to the pool, records which small inputs changed, then hands the main node list to
 * runNodes. runNodes gives each node a SlotContext that maps its input and output indices to slots
 * and can run subgraph lists on the same slots. planValueLifetimes fills the release lists and
 * view-slot lists that runNodes and Graph::run read. ShapeValues compares clock stamps to decide
 * whether a node's kept results are older than what they depend on.
 */
#include "Platform/ONNX/Detail/PlannedGraph.h"
#include "Platform/ONNX/Detail/ThreadBudget.h"
#include "Platform/ONNX/Graph.h"

#include <algorithm>
#include <cstring>

namespace onnxgraph {

namespace {

// Lives for one node's run and borrows the plan, node and slots; unwanted_ takes writes to outputs
// that no slot keeps and is dropped with the context.
class SlotContext final : public KernelContext {
public:
    SlotContext(const PlannedGraph& plan, const PlannedNode& node, std::vector<Tensor>& slots, TensorBufferPool* pool,
                KernelScratch* scratch, ShapeValues* shapes)
        : plan_(plan), node_(node), slots_(slots), pool_(pool), scratch_(scratch), shapes_(shapes) {}

    size_t inputCount() const override { return node_.inputs.size(); }
    // A negative slot marks an optional input that is absent, and an index past the end is treated
    // the same way.
    bool hasInput(size_t index) const override { return index < node_.inputs.size() && node_.inputs[index] >= 0; }
    const Tensor& input(size_t index) const override {
        if (!hasInput(index)) kernelFailure("input " + std::to_string(index) + " is missing");
        const Tensor& value = slots_[static_cast<size_t>(node_.inputs[index])];
        if (!value.defined()) kernelFailure("input " + std::to_string(index) + " has no value");
        return value;
    }
    size_t outputCount() const override { return node_.outputs.size(); }
    bool wantsOutput(size_t index) const override { return index < node_.outputs.size() && node_.outputs[index] >= 0; }
    // An unwanted output goes to the context's own sink tensor; a wanted one is given the chance
    // to take a buffer from the pool before the kernel fills it.
    Tensor& output(size_t index) override {
        if (!wantsOutput(index)) return unwanted_;
        Tensor& slot = slots_[static_cast<size_t>(node_.outputs[index])];
        slot.drawFrom(pool_);
        return slot;
    }
    // Recurses into runNodes with the same slots, pool, scratch and shape records, so branch nodes
    // read and write the main graph's slots.
    void runSubgraph(int graph) override { runNodes(plan_, branch(graph), slots_, pool_, scratch_, shapes_); }
    size_t subgraphOutputCount(int graph) const override { return branch(graph).outputSlots.size(); }
    const Tensor& subgraphOutput(int graph, size_t index) const override {
        return slots_[static_cast<size_t>(branch(graph).outputSlots.at(index))];
    }

    void* scratchBytes(size_t index, int64_t count, size_t size) override {
        // The count and size are checked before their product sizes the buffer, so the
        // multiplication below works on values that passed that check.
        requireWorkingSpace(count, size);
        if (!scratch_) scratch_ = &own_;  // a run without a context (folding at load)
        return scratch_->buffer(index, static_cast<size_t>(count) * size);
    }

private:
    const NodeList& branch(int graph) const { return plan_.subgraphs.at(static_cast<size_t>(graph)); }

    const PlannedGraph& plan_;
    const PlannedNode& node_;
    std::vector<Tensor>& slots_;
    TensorBufferPool* pool_;
    KernelScratch* scratch_;
    ShapeValues* shapes_;
    KernelScratch own_;
    Tensor unwanted_;
};

// Whether `other` broadcasts into `shape` without widening it.
bool fitsWithin(const Shape& other, const Shape& shape) {
    if (other.size() > shape.size()) return false;
    const size_t lead = shape.size() - other.size();
    for (size_t i = 0; i < other.size(); ++i)
        if (other[i] != 1 && other[i] != shape[lead + i]) return false;
    return true;
}

// Offers input 0's buffer to the result of an element-wise node that reads
// it last, when the result has the input's shape and elements of its size
// (so each result element is written where the input element at its index
// was, after reading it): the other inputs broadcast into input 0's shape.
void offerInput(const PlannedNode& node, std::vector<Tensor>& slots, TensorBufferPool& pool) {
    const int slot = node.inputs[0];
    // Only when this node is input 0's last reader does overwriting it leave no later node reading
    // changed data.
    if (slot < 0 || std::find(node.releaseAfter.begin(), node.releaseAfter.end(), slot) == node.releaseAfter.end())
        return;
    const Tensor& input = slots[static_cast<size_t>(slot)];
    // The result takes castTo when the node casts, else the input's own type.
    const ElementType result = node.castTo == ElementType::Undefined ? input.type() : node.castTo;
    const auto whole = [](ElementType type) {
        return type != ElementType::String && type != ElementType::Undefined && !isFourBitType(type);
    };
    // Equal element sizes keep byte offsets aligned, so float to int32 qualifies while float to
    // double does not; strings and four-bit types never do.
    if (!whole(input.type()) || !whole(result) || elementSize(result) != elementSize(input.type())) return;
    for (size_t i = 1; i < node.inputs.size(); ++i) {
        const int other = node.inputs[i];
        if (other < 0) continue;
        const Tensor& value = slots[static_cast<size_t>(other)];
        // One absent value or a shape that would widen input 0 cancels the offer.
        if (!value.defined() || !fitsWithin(value.shape(), input.shape())) return;
    }
    pool.offer(input);
}

}  // namespace

// Only grows, so records made in earlier runs survive a smaller request.
void ShapeValues::fit(size_t recordCount) {
    if (times_.size() >= recordCount) return;
    times_.resize(recordCount);
    shapes_.resize(recordCount);
}

bool ShapeValues::current(const PlannedNode& node, const std::vector<Tensor>& slots) const {
    const auto record = static_cast<size_t>(node.shapeRecord);
    const uint64_t ranAt = times_[record].ranAt;
    // A ranAt of zero means the node has never run with this context.
    if (ranAt == 0) return false;
    // Results the caller took away (a graph output is emptied before a run).
    if (node.givesOutput)
        for (int slot : node.outputs)
            if (slot >= 0 && !slots[static_cast<size_t>(slot)].defined()) return false;
    // A shape-reading node stays current only while input 0 has exactly the shape stored when it
    // last ran.
    if (node.readsShape) return slots[static_cast<size_t>(node.inputs[0])].shape() == shapes_[record];
    // Otherwise the node is stale as soon as any source record changed after this node's last run.
    for (int source : node.shapeSources)
        if (times_[static_cast<size_t>(source)].changedAt > ranAt) return false;
    return true;
}

void ShapeValues::ran(const PlannedNode& node, const std::vector<Tensor>& slots) {
    const auto record = static_cast<size_t>(node.shapeRecord);
    // The braced list is evaluated left to right, so both stamps get the newly incremented clock;
    // stamping changedAt makes every node that lists this record as a source run again.
    times_[record] = {++clock_, clock_};
    if (node.readsShape) shapes_[record] = slots[static_cast<size_t>(node.inputs[0])].shape();
}

// Each small input is compared with the copy held from the last run; only a difference in type,
// shape or bytes advances the clock and stamps the record's changedAt.
void ShapeValues::noteInputs(const std::vector<PlannedGraph::SmallInput>& inputs, const std::vector<Tensor>& slots) {
    inputs_.resize(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        const Tensor& value = slots[static_cast<size_t>(inputs[i].slot)];
        HeldInput& held = inputs_[i];
        const size_t bytes = value.byteSize();
        // Values larger than the held byte buffer never compare equal, so they count as changed on
        // every run.
        if (held.type == value.type() && held.shape == value.shape() && bytes <= held.bytes.size() &&
            (bytes == 0 || std::memcmp(held.bytes.data(), value.raw(), bytes) == 0))
            continue;
        held.type = value.type();
        held.shape = value.shape();
        if (bytes <= held.bytes.size() && bytes > 0) std::memcpy(held.bytes.data(), value.raw(), bytes);
        times_[static_cast<size_t>(inputs[i].record)].changedAt = ++clock_;
    }
}

void runNodes(const PlannedGraph& plan, const NodeList& list, std::vector<Tensor>& slots, TensorBufferPool* pool,
              KernelScratch* scratch, ShapeValues* shapes) {
    for (size_t n = 0; n < list.nodes.size(); ++n) {
        const PlannedNode& node = list.nodes[n];
        // Nodes without a shape record, or runs without ShapeValues, always execute.
        const bool remembered = shapes && node.shapeRecord >= 0;
        if (remembered && shapes->current(node, slots)) {
            // Its results stand; what it was the last reader of still goes.
            if (pool)
                for (int slot : node.releaseAfter) slots[static_cast<size_t>(slot)].releaseInto(*pool);
            continue;
        }
        // The offer comes before the node draws its outputs, so an output can pick up input 0's
        // buffer.
        if (pool && node.overwritesInput) offerInput(node, slots, *pool);
        SlotContext context(plan, node, slots, pool, scratch, shapes);
        try {
            node.run(context);
        } catch (const GraphError& error) {
            // A message already starting with "node '" is passed on unchanged, so a failure inside
            // a subgraph keeps its innermost label instead of gaining more prefixes.
            if (std::string(error.what()).rfind("node '", 0) == 0) throw;
            throw GraphError(error.kind(), node.label + ": " + error.what());
        } catch (const std::exception& error) {
            // Any other exception becomes an invalidNode error naming this node.
            throw GraphError(GraphError::Kind::invalidNode, node.label + ": " + error.what());
        }
        if (remembered) {
            shapes->ran(node, slots);
            // A result kept for later runs holds nothing of the caller's (a
            // view of a small input lent for this run): its own copy.
            for (int slot : node.outputs)
                if (slot >= 0 && slots[static_cast<size_t>(slot)].borrowsMemory())
                    slots[static_cast<size_t>(slot)] = slots[static_cast<size_t>(slot)].clone();
        }
        // Aliasing nodes share their inputs' memory, so their outputs are not counted as new
        // values.
        if (pool && !node.aliases)
            for (int slot : node.outputs)
                if (slot >= 0) pool->countValue(slots[static_cast<size_t>(slot)]);
        // Releases happen after the outputs are counted, once this node was the last reader.
        if (pool)
            for (int slot : node.releaseAfter) slots[static_cast<size_t>(slot)].releaseInto(*pool);
    }
}

namespace {

bool isShapeSlot(const PlannedGraph& plan, int slot) {
    // The shapeSlots vector may be shorter than the slot count; slots past its end are not shape
    // slots.
    return static_cast<size_t>(slot) < plan.shapeSlots.size() && plan.shapeSlots[static_cast<size_t>(slot)];
}

}  // namespace

void planValueLifetimes(PlannedGraph& plan, const std::vector<int>& inputSlots, const std::vector<int>& outputSlots) {
    constexpr int none = -1;
    // Each slot gets the index of the last main node that writes it or later reads it; a slot
    // written by node 2 and read by nodes 4 and 7 ends at 7.
    std::vector<int> releaseAt(plan.slotCount, none);
    const std::vector<PlannedNode>& nodes = plan.main.nodes;
    for (size_t n = 0; n < nodes.size(); ++n) {
        for (int slot : nodes[n].outputs)
            if (slot >= 0) releaseAt[static_cast<size_t>(slot)] = static_cast<int>(n);
        for (int slot : nodes[n].inputs)
            if (slot >= 0 && releaseAt[static_cast<size_t>(slot)] != none)
                releaseAt[static_cast<size_t>(slot)] = static_cast<int>(n);
    }
    auto keep = [&](int slot) {
        if (slot >= 0) releaseAt[static_cast<size_t>(slot)] = none;
    };
    // Graph inputs, graph outputs and shape slots are never released.
    for (int slot : inputSlots) keep(slot);
    for (int slot : outputSlots) keep(slot);
    for (size_t slot = 0; slot < plan.shapeSlots.size(); ++slot)
        if (plan.shapeSlots[slot]) keep(static_cast<int>(slot));
    // Branch nodes are not part of the main release plan, so anything they read and every branch
    // output is kept.
    for (const NodeList& branch : plan.subgraphs) {
        for (const PlannedNode& node : branch.nodes)
            for (int slot : node.inputs) keep(slot);
        for (int slot : branch.outputSlots) keep(slot);
    }
    plan.viewSlots.clear();
    // View slots are the outputs of aliasing nodes in the main list and every branch, leaving out
    // shape slots.
    const auto addViews = [&](const NodeList& list) {
        for (const PlannedNode& node : list.nodes)
            if (node.aliases)
                for (int slot : node.outputs)
                    if (slot >= 0 && !isShapeSlot(plan, slot)) plan.viewSlots.push_back(slot);
    };
    addViews(plan.main);
    for (const NodeList& branch : plan.subgraphs) addViews(branch);
    // Views that are not graph outputs are dropped at the end of each run; output views stay with
    // the caller.
    plan.innerViewSlots.clear();
    for (int slot : plan.viewSlots)
        if (std::find(outputSlots.begin(), outputSlots.end(), slot) == outputSlots.end())
            plan.innerViewSlots.push_back(slot);
    for (PlannedNode& node : plan.main.nodes) node.releaseAfter.clear();
    // Constants are never given back, since their slots start each context holding the plan's
    // data.
    for (size_t slot = 0; slot < releaseAt.size(); ++slot)
        if (releaseAt[slot] != none && !plan.constants[slot].defined())
            plan.main.nodes[static_cast<size_t>(releaseAt[slot])].releaseAfter.push_back(static_cast<int>(slot));
}

Tensor& Graph::Context::input(size_t index) { return slots_.at(static_cast<size_t>(graph_->inputSlots_.at(index))); }

const Tensor& Graph::Context::output(size_t index) const {
    return slots_.at(static_cast<size_t>(graph_->outputSlots_.at(index)));
}

void Graph::Context::releaseBorrowed() {
    // Memory is lent to the input slots only, and only nodes that alias their
    // inputs (views, an If's results) pass it on, so those are the slots to
    // look at, not all of them (most hold constants). Views first, so the
    // input slots keep their bookkeeping for the next run.
    const auto& inputs = graph_->inputSlots_;
    for (int slot : graph_->plan_->viewSlots)
        if (slots_[static_cast<size_t>(slot)].borrowsMemory() &&
            std::find(inputs.begin(), inputs.end(), slot) == inputs.end())
            slots_[static_cast<size_t>(slot)].forgetBorrowed();
    // Input slots come last, after the views that may share their memory.
    for (int slot : inputs) slots_[static_cast<size_t>(slot)].forgetBorrowed();
}

Graph::Context::Context() : shapeValues_(std::make_unique<ShapeValues>()) {}
Graph::Context::~Context() = default;

// Each context starts with its own copy of the slot vector seeded from the plan's constants.
std::unique_ptr<Graph::Context> Graph::makeContext() const {
    auto context = std::make_unique<Context>();
    context->graph_ = this;
    context->slots_ = plan_->constants;
    return context;
}

void Graph::run(Context& context, size_t threadCount) const {
    // Slot indices belong to one plan, so a context made by another graph is refused.
    if (context.graph_ != this) throw std::invalid_argument("context belongs to another graph");
    // The thread budget holds for the whole run, including subgraphs.
    ThreadBudgetScope budget(threadCount);
    for (size_t i = 0; i < inputs_.size(); ++i) {
        const ValueInfo& info = inputs_[i];
        const Tensor& value = context.input(i);
        if (!value.defined()) throw GraphError(GraphError::Kind::invalidInput, "input '" + info.name + "' is missing");
        if (value.type() != info.type)
            throw GraphError(GraphError::Kind::invalidInput, "input '" + info.name + "' should be " +
                                                                 elementTypeName(info.type) + ", not " +
                                                                 elementTypeName(value.type()));
        // Negative declared dimensions match any size: declared [-1,3] accepts [8,3] but rejects
        // [8,4] or any rank-3 value.
        bool fits = !info.shapeKnown || value.rank() == info.shape.size();
        for (size_t d = 0; fits && info.shapeKnown && d < info.shape.size(); ++d)
            fits = info.shape[d] < 0 || info.shape[d] == value.dim(d);
        if (!fits)
            throw GraphError(GraphError::Kind::invalidInput, "input '" + info.name + "' should have shape " +
                                                                 describeShape(info.shape) + ", not " +
                                                                 describeShape(value.shape()));
    }
    // Views made by the previous run would keep their sources shared and
    // force fresh allocations; drop them first. A view may be the last holder
    // of its source's buffer (the source was released after its last reader):
    // the buffer then goes back to the pool rather than to the heap.
    for (int slot : plan_->viewSlots) context.slots_[static_cast<size_t>(slot)].releaseInto(context.buffers_);
    // The run starts only after the views have returned their buffers, so those buffers are
    // available to it.
    context.buffers_.startRun();
    // The previous run's outputs are about to be replaced: their buffers
    // serve this run's first values (unless the caller still holds them).
    for (int slot : outputSlots_)
        if (!plan_->constants[static_cast<size_t>(slot)].defined() &&
            std::find(inputSlots_.begin(), inputSlots_.end(), slot) == inputSlots_.end())
            context.slots_[static_cast<size_t>(slot)].releaseInto(context.buffers_);
    // Records are sized before noteInputs stamps them by record index.
    context.shapeValues_->fit(plan_->shapeRecordCount);
    context.shapeValues_->noteInputs(plan_->smallInputs, context.slots_);
    runNodes(*plan_, plan_->main, context.slots_, &context.buffers_, &context.scratch_, context.shapeValues_.get());
    // Only inner views are dropped here; views that are outputs stay readable until the next run.
    for (int slot : plan_->innerViewSlots) context.slots_[static_cast<size_t>(slot)].releaseInto(context.buffers_);
    // An output slot still empty after every node ran means no node produced it.
    for (size_t i = 0; i < outputs_.size(); ++i)
        if (!context.output(i).defined())
            throw GraphError(GraphError::Kind::invalidNode, "output '" + outputs_[i].name + "' was not computed");
}

}  // namespace onnxgraph
