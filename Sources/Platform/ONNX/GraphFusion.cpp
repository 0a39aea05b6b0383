/*
 * Prepares a parsed graph's nodes for planning. First it refuses any node, at any subgraph depth,
 * whose op type begins with the internal prefix; then, if asked, it merges node chains. Fusion
 * runs one group of passes on a GraphEdit and applies them, then builds a fresh GraphEdit for a
 * second group, because apply renumbers the nodes. Afterwards it fuses each subgraph with this
 * graph's constants in scope.
 */
#include "Platform/ONNX/Detail/GraphFusion.h"

#include "Platform/ONNX/Detail/FusionPasses.h"
#include "Platform/ONNX/GraphError.h"

#include <onnx/onnx_pb.h>

namespace onnxgraph {

namespace {

const std::string internalPrefix = "onnxgraph.";

void refuseInternalOperators(const onnx::GraphProto& graph) {
    for (const auto& node : graph.node()) {
        if (node.op_type().compare(0, internalPrefix.size(), internalPrefix) == 0)
            throw GraphError(GraphError::Kind::unsupportedOperator,
                             "unsupported operator " + node.op_type() + " in node '" + node.name() + "'");
        for (const auto& attribute : node.attribute()) {
            if (attribute.has_g()) refuseInternalOperators(attribute.g());
            for (const auto& g : attribute.graphs()) refuseInternalOperators(g);
        }
    }
}

void fuseNodes(onnx::GraphProto& graph, const ConstantScope* outer = nullptr) {
    GraphEdit edit(graph, outer);
    fuseRecurrentCells(edit);
    fuseProducts(edit);
    fuseRequantizedConvolutions(edit);
    fuseSharedInputProducts(edit);
    fuseSwish(edit);
    fuseMagnitude(edit);
    fuseTransposedAdd(edit);
    edit.apply();
    // A fresh edit is needed here, since the first edit's node indices no longer hold after apply.
    GraphEdit merged(graph, outer);
    fuseNormalizedProducts(merged);
    fuseAttentionHeads(merged);
    fuseGatedDepthwise(merged);
    merged.apply();
    // Subgraphs see this graph's constants (a branch's weights are often
    // initializers of the graph around it).
    const ConstantScope inner = innerConstantScope(graph, outer);
    for (auto& node : *graph.mutable_node())
        for (auto& attribute : *node.mutable_attribute()) {
            if (attribute.has_g()) fuseNodes(*attribute.mutable_g(), &inner);
            for (auto& g : *attribute.mutable_graphs()) fuseNodes(g, &inner);
        }
}

}  // namespace

void prepareGraphNodes(onnx::GraphProto& graph, bool fuse) {
    // The check runs before fusion, so it sees only the nodes the file itself names.
    refuseInternalOperators(graph);
    if (fuse) fuseNodes(graph);
}

}  // namespace onnxgraph
