#pragma once

// The prepared form of a graph, private to the interpreter.

#include "Platform/ONNX/Detail/Kernel.h"
#include "Platform/ONNX/KernelScratch.h"
#include "Platform/ONNX/TensorBufferPool.h"

#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace onnxgraph {

// Slot lists of a node, held in the node itself: a run walks the node list
// in order, so what it reads of each node lies in one stretch of memory.
using SlotList = InlineVector<int, 6>;

struct PlannedNode {
    KernelFunction run;
    SlotList inputs;   // slot per input, -1 for an absent optional input
    SlotList outputs;  // slot per output, -1 for an unused one
    // The values whose last reader it is (main list only), whose buffers may
    // go to later values once it has run.
    SlotList releaseAfter;
    // A node whose results follow from the shapes of values alone (see
    // ShapeValues): its record in the run context, else -1; the records of
    // what it reads that may change (the nodes or small inputs making them).
    int shapeRecord = -1;
    SlotList shapeSources;
    bool readsShape = false;   // Shape or Size: depends on the shape of input 0
    bool givesOutput = false;  // one of its results is a graph output, emptied before a run
    bool aliases = false;
    // Its result is its input 0, whatever the shapes (Identity, a Slice that
    // keeps all of every axis): the loader lets its readers read the input.
    bool handsOnInput = false;
    // Element-wise, each result element made from the input elements at its
    // own index alone (Add, Sub, Mul, Div, Relu, Cast): when it is the last
    // reader of input 0 and its result has the input's size, the result may
    // take over the input's buffer. `castTo` is a Cast's result type.
    bool overwritesInput = false;
    ElementType castTo = ElementType::Undefined;
    std::string label;  // "node 'name' (Op)" for error messages
};

struct NodeList {
    std::vector<PlannedNode> nodes;
    std::vector<int> outputSlots;  // for subgraphs: the branch's outputs
};

struct PlannedGraph {
    NodeList main;
    std::vector<NodeList> subgraphs;
    std::vector<Tensor> constants;  // by slot; undefined for computed values
    // Initializers of a graph loaded with a weight share, by slot, while
    // their elements are held: what other graphs of the share find.
    std::unordered_map<int, std::shared_ptr<const Tensor>> sharedConstants;
    // Results of the nodes that alias their inputs, in the main list and the
    // subgraphs: the only slots besides the inputs that may hold views, and
    // so lent memory, after a run.
    std::vector<int> viewSlots;
    // Those of them that are no graph output: let go at the end of a run, so
    // no view keeps a value's buffer (or an input's) shared until the next.
    std::vector<int> innerViewSlots;
    // By slot: computed from shapes alone (see ShapeValues); such values stay
    // in the context from one run to the next.
    std::vector<bool> shapeSlots;
    size_t shapeRecordCount = 0;
    // Graph inputs of a few integers (a sample rate, a flag): what they hold
    // counts as a shape does, so values computed from them stay too. Each
    // has a record of its own.
    struct SmallInput {
        int slot = -1;
        int record = -1;
    };
    std::vector<SmallInput> smallInputs;
    size_t slotCount = 0;
};

// What a run context remembers of the nodes that compute from shapes alone
// (Shape and Size, and the small arithmetic on their results, on constants
// and on small integer inputs: Gather, Equal, Concat, Cast and the like).
// Such a node runs again only when the shape it reads, or a value it reads,
// changed since it last ran; otherwise its results are still in their slots.
class ShapeValues {
public:
    // Sizes the records for a plan (once; later calls for it cost nothing).
    void fit(size_t recordCount);
    // Whether `node` may be skipped: its results are those of its last run.
    bool current(const PlannedNode& node, const std::vector<Tensor>& slots) const;
    // Notes that `node` has just run.
    void ran(const PlannedNode& node, const std::vector<Tensor>& slots);
    // Compares the small inputs with what they held at the last run; those
    // that changed count as made anew.
    void noteInputs(const std::vector<PlannedGraph::SmallInput>& inputs, const std::vector<Tensor>& slots);

private:
    // By record, side by side, so that a run's checks read a few lines.
    struct Times {
        uint64_t ranAt = 0;      // 0: never ran
        uint64_t changedAt = 0;  // when its results were last made
    };
    struct HeldInput {
        ElementType type = ElementType::Undefined;
        Shape shape;
        std::array<std::byte, 64> bytes{};
    };
    std::vector<Times> times_;
    std::vector<Shape> shapes_;  // by record, for Shape and Size: the shape read
    std::vector<HeldInput> inputs_;
    uint64_t clock_ = 0;
};

// Runs a node list over a slot array; node errors gain the node's label.
// With a pool, outputs take their buffers from it and released values give
// theirs back; with a scratch, kernels keep their working buffers there;
// with shape values, nodes computing from shapes alone run only when what
// they read changed.
void runNodes(const PlannedGraph& plan, const NodeList& list, std::vector<Tensor>& slots,
              TensorBufferPool* pool = nullptr, KernelScratch* scratch = nullptr, ShapeValues* shapes = nullptr);
// Fills `releaseAfter` of the main list's nodes: each computed value is released
// after its last reader in the main list (or its producer when nothing reads
// it), except graph inputs and outputs, values any subgraph reads and values
// computed from shapes alone; and `viewSlots` (without the latter).
void planValueLifetimes(PlannedGraph& plan, const std::vector<int>& inputSlots, const std::vector<int>& outputSlots);

}  // namespace onnxgraph
