#pragma once

// Rewriting a graph's node list: who produces and who reads each value,
// which nodes a merge has already taken, and the nodes that replace them,
// applied all at once at the end.

#include <map>
#include <onnx/onnx_pb.h>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace onnxgraph {

// The constants a subgraph sees from the graphs around it (their
// initializers and Constant nodes), by name.
using ConstantScope = std::unordered_map<std::string, const onnx::TensorProto*>;

class GraphEdit {
public:
    // `outer`, for a subgraph, is what it sees of the graphs around it.
    explicit GraphEdit(onnx::GraphProto& graph, const ConstantScope* outer = nullptr);

    const onnx::NodeProto& node(int index) const { return graph_.node(index); }
    int nodeCount() const { return graph_.node_size(); }
    // The node computing `value`, or -1.
    int producer(const std::string& value) const;
    // The one node reading `value`, when exactly one input of one node reads
    // it, no subgraph reads it and it is no graph output; else -1.
    int soleReader(const std::string& value) const;
    // Every (node, input position) reading `value`; empty when the value is
    // pinned (a graph output or read by a subgraph), since then no merge may
    // make it disappear.
    const std::vector<std::pair<int, int>>& freeReaders(const std::string& value) const;
    // The tensor of an initializer or Constant node named `value`, this
    // graph's or (when no node of it computes `value`) one of the graphs
    // around it; or null.
    const onnx::TensorProto* constant(const std::string& value) const;

    bool taken(int index) const { return taken_[static_cast<size_t>(index)]; }
    // Replaces the nodes `merged` (none of them taken yet) by `replacement`,
    // which takes the place of the last of them.
    void merge(const std::vector<int>& merged, onnx::NodeProto replacement);
    // The same with the replacement in the place of the first of them: every
    // input it reads must be computed before that one.
    void mergeAtFirst(const std::vector<int>& merged, onnx::NodeProto replacement);
    // Rewrites the graph's node list; the edit is spent afterwards.
    void apply();

private:
    // Keys are names held by the graph's own messages, which outlive the edit.
    onnx::GraphProto& graph_;
    std::unordered_map<std::string_view, int> producers_;
    std::unordered_map<std::string_view, std::vector<std::pair<int, int>>> readers_;
    std::unordered_set<std::string_view> pinned_;
    std::unordered_map<std::string_view, const onnx::TensorProto*> constants_;
    const ConstantScope* outer_;
    std::vector<bool> taken_;
    std::map<int, onnx::NodeProto> replacements_;
};

// Whether `node` is the standard operator `opType`.
bool isStandardNode(const onnx::NodeProto& node, const char* opType);

// What a subgraph of `graph` sees: `outer` (what `graph` sees, or null) and
// the constants of `graph`, less the other values its nodes compute.
ConstantScope innerConstantScope(const onnx::GraphProto& graph, const ConstantScope* outer);

// The attribute `name` of `node`, or null.
const onnx::AttributeProto* findAttribute(const onnx::NodeProto& node, const std::string& name);

}  // namespace onnxgraph
