#pragma once

// The prepared form of a graph, private to the interpreter.

#include "Platform/ONNX/Detail/Kernel.h"

#include <string>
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
};

struct PlannedGraph {
    NodeList main;
    std::vector<NodeList> subgraphs;
    std::vector<Tensor> constants;  // by slot; undefined for computed values
    size_t slotCount = 0;
};

// Runs a node list over a slot array; node errors gain the node's label.
void runNodes(const PlannedGraph& plan, const NodeList& list, std::vector<Tensor>& slots);

}  // namespace onnxgraph
