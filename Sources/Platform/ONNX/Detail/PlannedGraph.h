#pragma once

// The prepared form of a graph, private to the interpreter.

#include "Platform/ONNX/Detail/Kernel.h"
#include "Platform/ONNX/KernelScratch.h"
#include "Platform/ONNX/TensorBufferPool.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace onnxgraph {

struct PlannedNode {
    KernelFunction run;
    std::vector<int> inputs;   // slot per input, -1 for an absent optional input
    std::vector<int> outputs;  // slot per output, -1 for an unused one
    std::string label;         // "node 'name' (Op)" for error messages
    bool aliases = false;
};

struct NodeList {
    std::vector<PlannedNode> nodes;
    std::vector<int> outputSlots;  // for subgraphs: the branch's outputs
    // Per node: the values whose last reader it is, whose buffers may go to
    // later values once it has run (empty when nothing is released).
    std::vector<std::vector<int>> releaseAfter;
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
    size_t slotCount = 0;
};

// Runs a node list over a slot array; node errors gain the node's label.
// With a pool, outputs take their buffers from it and released values give
// theirs back; with a scratch, kernels keep their working buffers there.
void runNodes(const PlannedGraph& plan, const NodeList& list, std::vector<Tensor>& slots,
              TensorBufferPool* pool = nullptr, KernelScratch* scratch = nullptr);
// Fills `releaseAfter` of the main list: each computed value is released
// after its last reader in the main list (or its producer when nothing reads
// it), except graph inputs and outputs and values any subgraph reads; and
// `viewSlots`.
void planValueLifetimes(PlannedGraph& plan, const std::vector<int>& inputSlots, const std::vector<int>& outputSlots);

}  // namespace onnxgraph
