/*
 * Finds each Add in the default domain with one input made by a Transpose that swaps only the last
 * two axes and read by nothing else. The two nodes are replaced by one transposedAddOperator node,
 * with the other Add input first, the Transpose's input second, and the Transpose's perm.
 */
#include "Platform/ONNX/Detail/FusionPasses.h"
#include "Platform/ONNX/Detail/GraphFusion.h"

namespace onnxgraph {

// For example, [0, 1, 3, 2] and [1, 0] pass; [0, 2, 1, 3] and [2, 1, 0] do not.
bool swapsLastTwoAxes(const onnx::NodeProto& transpose) {
    const auto* perm = findAttribute(transpose, "perm");
    if (!perm || perm->type() != onnx::AttributeProto::INTS || perm->ints_size() < 2) return false;
    const int rank = perm->ints_size();
    for (int d = 0; d + 2 < rank; ++d)
        if (perm->ints(d) != d) return false;
    return perm->ints(rank - 2) == rank - 1 && perm->ints(rank - 1) == rank - 2;
}

void fuseTransposedAdd(GraphEdit& edit) {
    for (int n = 0; n < edit.nodeCount(); ++n) {
        const auto& add = edit.node(n);
        if (edit.taken(n) || add.op_type() != "Add" || !add.domain().empty() || add.input_size() != 2 ||
            add.output_size() != 1 || add.input(0).empty() || add.input(1).empty())
            continue;
        for (int side = 0; side < 2; ++side) {
            const int t = edit.producer(add.input(side));
            // The transposed value disappears in the merge, so no other node may read it.
            if (t < 0 || edit.taken(t) || edit.soleReader(add.input(side)) != n) continue;
            const auto& transpose = edit.node(t);
            if (transpose.op_type() != "Transpose" || !transpose.domain().empty() || transpose.input_size() != 1 ||
                transpose.output_size() != 1 || !swapsLastTwoAxes(transpose))
                continue;
            onnx::NodeProto merged;
            merged.set_op_type(transposedAddOperator);
            merged.set_name(add.name());
            merged.add_input(add.input(1 - side));
            merged.add_input(transpose.input(0));
            *merged.add_attribute() = *findAttribute(transpose, "perm");
            merged.add_output(add.output(0));
            edit.merge({t, n}, std::move(merged));
            // One Transpose is merged into each Add at most.
            break;
        }
    }
}

}  // namespace onnxgraph
