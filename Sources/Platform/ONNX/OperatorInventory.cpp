/*
 * These functions collect every (domain, type) pair named by a model's nodes, including those in
 * nested subgraphs, into a sorted map. The map also records the name of the first node naming each
 * pair. inventoryOf lists the pairs and marks those with no kernel. refuseMissingOperators throws
 * one error naming all the missing operators. readOperatorInventory reads a graph file without its
 * weights and inventories it.
 */
#include "Platform/ONNX/OperatorInventory.h"

#include "Platform/ONNX/Detail/GraphOperators.h"
#include "Platform/ONNX/Detail/Kernel.h"
#include "Platform/ONNX/Detail/ModelFileSplit.h"

#include <map>
#include <onnx/onnx_pb.h>

namespace onnxgraph {

namespace {

// The interpreter's own merged node kinds carry this prefix; files may not name them.
constexpr std::string_view mergedKindPrefix = "onnxgraph.";

OperatorName operatorOf(const onnx::NodeProto& node) {
    // "ai.onnx" is folded into the empty domain, so both spellings count as one operator.
    return {node.domain() == "ai.onnx" ? std::string() : node.domain(), node.op_type()};
}

// Each operator of `graph` and its subgraphs, with the name of the first node using it.
void collectOperators(const onnx::GraphProto& graph, std::map<OperatorName, std::string>& found) {
    for (const auto& node : graph.node()) {
        // emplace keeps the first entry, so the recorded node is the first met in the walk: each
        // node comes before its own subgraphs.
        found.emplace(operatorOf(node), node.name());
        for (const auto& attribute : node.attribute()) {
            if (attribute.has_g()) collectOperators(attribute.g(), found);
            for (const auto& g : attribute.graphs()) collectOperators(g, found);
        }
    }
}

}  // namespace

bool hasKernelFor(const OperatorName& name) {
    // Only default-domain types can have kernels. Types carrying the merged-node prefix are
    // refused even though they are registered, because they are not meant to appear in files.
    return name.domain.empty() && name.type.compare(0, mergedKindPrefix.size(), mergedKindPrefix) != 0 &&
           kernelRegistry().count(name.type) > 0;
}

OperatorInventory inventoryOf(const onnx::ModelProto& model) {
    std::map<OperatorName, std::string> found;
    collectOperators(model.graph(), found);
    OperatorInventory inventory;
    for (const auto& [name, node] : found) {
        inventory.used.push_back(name);
        if (!hasKernelFor(name)) inventory.missing.push_back(name);
    }
    return inventory;
}

void refuseMissingOperators(const onnx::ModelProto& model) {
    std::map<OperatorName, std::string> found;
    collectOperators(model.graph(), found);
    std::vector<OperatorName> missing;
    std::string list;
    for (const auto& [name, node] : found) {
        if (hasKernelFor(name)) continue;
        missing.push_back(name);
        // Entries are comma-joined in sorted order, each with its node name in parentheses unless
        // that name is empty.
        list += (list.empty() ? "" : ", ") + name.qualified() + (node.empty() ? "" : " (node '" + node + "')");
    }
    if (missing.empty()) return;
    const std::string message = std::string("the graph uses ") + (missing.size() == 1 ? "an operator" : "operators") +
                                " this runtime lacks: " + list;
    throw MissingOperatorsError(std::move(missing), message);
}

OperatorInventory readOperatorInventory(const std::filesystem::path& path) {
    onnx::ModelProto model;
    readModelFile(path, model, {.keepWeights = false});
    return inventoryOf(model);
}

}  // namespace onnxgraph
