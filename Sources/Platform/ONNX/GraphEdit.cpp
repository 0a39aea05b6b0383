/*
 * Indexes one graph's nodes so fusion passes can look up producers, readers and constant values,
 * record merges of node groups into single replacement nodes, and then rewrite the node list once.
 * The constructor pins values that must survive any merge: graph outputs, values defined twice or
 * shadowing an initializer, and names subgraphs read. Merges only mark nodes and store
 * replacements, so node indices stay valid until apply compacts the list; after that the edit's
 * indices are stale.
 */
#include "Platform/ONNX/Detail/GraphEdit.h"

#include <algorithm>

namespace onnxgraph {

namespace {

// Every name a subgraph mentions; reading more than it takes from outside
// only pins a few values needlessly.
void collectNamesRead(const onnx::GraphProto& graph, std::unordered_set<std::string_view>& names) {
    for (const auto& node : graph.node()) {
        for (const auto& input : node.input()) names.insert(input);
        for (const auto& attribute : node.attribute()) {
            if (attribute.has_g()) collectNamesRead(attribute.g(), names);
            for (const auto& g : attribute.graphs()) collectNamesRead(g, names);
        }
    }
    // A subgraph output may name an outer value directly, so those names count as read too.
    for (const auto& output : graph.output()) names.insert(output.name());
}

}  // namespace

// An empty domain and "ai.onnx" both count as the standard domain.
bool isStandardNode(const onnx::NodeProto& node, const char* opType) {
    return node.op_type() == opType && (node.domain().empty() || node.domain() == "ai.onnx");
}

// Returns the first attribute with that name, or null; the pointer stays valid only while the node
// is unchanged.
const onnx::AttributeProto* findAttribute(const onnx::NodeProto& node, const std::string& name) {
    for (const auto& attribute : node.attribute())
        if (attribute.name() == name) return &attribute;
    return nullptr;
}

GraphEdit::GraphEdit(onnx::GraphProto& graph, const ConstantScope* outer)
    : graph_(graph), outer_(outer), taken_(static_cast<size_t>(graph.node_size()), false) {
    producers_.reserve(static_cast<size_t>(graph.node_size()));
    readers_.reserve(static_cast<size_t>(graph.node_size()) * 2);
    // Initializers enter first, so the emplace of a Constant node below never replaces one of the
    // same name.
    for (const auto& init : graph.initializer()) constants_[init.name()] = &init;
    for (const auto& output : graph.output()) pinned_.insert(output.name());
    for (int n = 0; n < graph.node_size(); ++n) {
        const auto& node = graph.node(n);
        // Each input position is a separate entry, so a node reading one value twice is listed
        // twice.
        for (int i = 0; i < node.input_size(); ++i)
            if (!node.input(i).empty()) readers_[node.input(i)].emplace_back(n, i);
        // A value defined twice is left alone, so the loader still refuses it.
        for (const auto& output : node.output())
            if (!output.empty() && (!producers_.emplace(output, n).second || constants_.count(output)))
                pinned_.insert(output);
        for (const auto& attribute : node.attribute()) {
            if (attribute.has_g()) collectNamesRead(attribute.g(), pinned_);
            for (const auto& g : attribute.graphs()) collectNamesRead(g, pinned_);
        }
        // Only a Constant given by a `value` tensor is treated as a constant here.
        if (node.op_type() == "Constant" && node.domain().empty() && node.output_size() == 1) {
            const auto* value = findAttribute(node, "value");
            if (value && value->has_t()) constants_.emplace(node.output(0), &value->t());
        }
    }
}

int GraphEdit::producer(const std::string& value) const {
    auto it = producers_.find(value);
    return it == producers_.end() ? -1 : it->second;
}

// Pinned values report no readers, so passes that need free readers never rewrite or drop them;
// the static empty list lets the result be returned by reference.
const std::vector<std::pair<int, int>>& GraphEdit::freeReaders(const std::string& value) const {
    static const std::vector<std::pair<int, int>> none;
    if (pinned_.count(value)) return none;
    auto it = readers_.find(value);
    return it == readers_.end() ? none : it->second;
}

// A value read at two inputs of one node has two entries and so gives -1.
int GraphEdit::soleReader(const std::string& value) const {
    const auto& readers = freeReaders(value);
    return readers.size() == 1 ? readers.front().first : -1;
}

const onnx::TensorProto* GraphEdit::constant(const std::string& value) const {
    auto it = constants_.find(value);
    if (it != constants_.end()) return it->second;
    // A value produced in this graph hides any outer value of the same name.
    if (!outer_ || producers_.count(value)) return nullptr;
    auto seen = outer_->find(value);
    return seen == outer_->end() ? nullptr : seen->second;
}

ConstantScope innerConstantScope(const onnx::GraphProto& graph, const ConstantScope* outer) {
    // Names redefined by node outputs are erased from the copy; initializers are added last, so
    // they win over a Constant node of the same name.
    ConstantScope scope = outer ? *outer : ConstantScope{};
    for (const auto& node : graph.node()) {
        for (const auto& output : node.output()) scope.erase(output);
        const auto* value = findAttribute(node, "value");
        if (node.op_type() == "Constant" && node.domain().empty() && node.output_size() == 1 && value && value->has_t())
            scope[node.output(0)] = &value->t();
    }
    for (const auto& init : graph.initializer()) scope[init.name()] = &init;
    return scope;
}

void GraphEdit::merge(const std::vector<int>& merged, onnx::NodeProto replacement) {
    for (int index : merged) taken_[static_cast<size_t>(index)] = true;
    // The replacement takes the place of the last merged node. A later merge whose highest index
    // is the same overwrites this replacement.
    replacements_[*std::max_element(merged.begin(), merged.end())] = std::move(replacement);
}

void GraphEdit::mergeAtFirst(const std::vector<int>& merged, onnx::NodeProto replacement) {
    for (int index : merged) taken_[static_cast<size_t>(index)] = true;
    // Here the replacement takes the place of the first merged node instead.
    replacements_[*std::min_element(merged.begin(), merged.end())] = std::move(replacement);
}

void GraphEdit::apply() {
    if (replacements_.empty()) return;
    // In place: replacements swap into their slots, kept nodes move up over
    // the merged ones, which end at the back and are dropped.
    auto& nodes = *graph_.mutable_node();
    // Example: nodes A B C, with A and B merged into R at index 1. R swaps into slot 1 and moves
    // to slot 0, C moves to slot 1, and A ends at slot 2 and is deleted. The displaced node goes
    // into the stored replacement, which is cleared below.
    int kept = 0;
    for (int n = 0; n < nodes.size(); ++n) {
        auto replacement = replacements_.find(n);
        if (replacement != replacements_.end())
            nodes.Mutable(n)->Swap(&replacement->second);
        else if (taken_[static_cast<size_t>(n)])
            continue;
        if (kept != n) nodes.SwapElements(kept, n);
        ++kept;
    }
    nodes.DeleteSubrange(kept, nodes.size() - kept);
    replacements_.clear();
}

}  // namespace onnxgraph
