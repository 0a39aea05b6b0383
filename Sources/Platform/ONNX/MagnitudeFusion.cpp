/*
 * Fuses Sqrt(Add(square, square)) into one node of type fusedMagnitudeOperator, where each square
 * is either Pow by a constant or Mul of a value by itself. When both squared values come from
 * constant-bound Slices of one tensor, those Slices join the fusion and the node gets a "sliced"
 * attribute. Every matched node must be unclaimed, in the default domain, and read only by the
 * next node of the chain. The merged node reuses the Sqrt's name and output, so readers of the
 * Sqrt see the fused result.
 */
#include "Platform/ONNX/Detail/FusionPasses.h"
#include "Platform/ONNX/Detail/GraphFusion.h"

namespace onnxgraph {

namespace {

// The value node `index` squares, as Pow by a constant (its exponent input)
// or as Mul of a value by itself (no exponent).
bool squares(const GraphEdit& edit, int index, std::string& value, std::string& exponent) {
    const auto& node = edit.node(index);
    if (edit.taken(index) || !node.domain().empty() || node.input_size() != 2 || node.output_size() != 1 ||
        node.input(0).empty())
        return false;
    value = node.input(0);
    if (node.op_type() == "Pow" && edit.constant(node.input(1))) {
        exponent = node.input(1);
        return true;
    }
    // An empty exponent marks the Mul form among the fused node's inputs.
    exponent.clear();
    return node.op_type() == "Mul" && node.input(1) == value;
}

// A Slice by constant starts, ends, axes and steps (the last two may be
// absent) whose one reader is node `reader`.
bool constantSlice(const GraphEdit& edit, int index, int reader) {
    // A negative index means the value has no producing node, such as a graph input.
    if (index < 0 || edit.taken(index)) return false;
    const auto& slice = edit.node(index);
    if (slice.op_type() != "Slice" || !slice.domain().empty() || slice.input_size() < 3 || slice.input_size() > 5 ||
        slice.output_size() != 1 || edit.soleReader(slice.output(0)) != reader)
        return false;
    for (int i = 1; i < slice.input_size(); ++i)
        if (!slice.input(i).empty() && !edit.constant(slice.input(i))) return false;
    // Axes and steps may be empty names, but starts and ends must be present.
    return !slice.input(1).empty() && !slice.input(2).empty();
}

// Inputs 1 to 4 of a Slice, absent ones empty.
void addSliceBounds(const onnx::NodeProto& slice, onnx::NodeProto& merged) {
    // Always four inputs, so the bounds sit at fixed positions; a three-input Slice adds starts,
    // ends and two empty names.
    for (int i = 1; i <= 4; ++i) merged.add_input(i < slice.input_size() ? slice.input(i) : std::string());
}

}  // namespace

void fuseMagnitude(GraphEdit& edit) {
    for (int s = 0; s < edit.nodeCount(); ++s) {
        const auto& sqrt = edit.node(s);
        if (edit.taken(s) || sqrt.op_type() != "Sqrt" || !sqrt.domain().empty() || sqrt.input_size() != 1 ||
            sqrt.output_size() != 1)
            continue;
        const int a = edit.producer(sqrt.input(0));
        if (a < 0 || edit.taken(a) || edit.soleReader(sqrt.input(0)) != s) continue;
        const auto& add = edit.node(a);
        if (add.op_type() != "Add" || !add.domain().empty() || add.input_size() != 2 || add.output_size() != 1)
            continue;
        const int p = edit.producer(add.input(0)), q = edit.producer(add.input(1));
        // p == q would be one node feeding both sides of the Add. Each square must also feed
        // nothing but the Add, or removing it would leave its other readers without a value.
        if (p < 0 || q < 0 || p == q || edit.soleReader(add.input(0)) != a || edit.soleReader(add.input(1)) != a)
            continue;
        std::string first, second, firstExponent, secondExponent;
        if (!squares(edit, p, first, firstExponent) || !squares(edit, q, second, secondExponent)) continue;
        onnx::NodeProto magnitude;
        magnitude.set_op_type(fusedMagnitudeOperator);
        magnitude.set_name(sqrt.name());
        magnitude.add_output(sqrt.output(0));
        const int x = edit.producer(first), y = edit.producer(second);
        // The squared values must come from distinct Slices of one tensor, each read only by its
        // square. The fused node then has eleven inputs: the tensor, four bounds of each Slice and
        // the two exponents.
        if (x != y && constantSlice(edit, x, p) && constantSlice(edit, y, q) &&
            edit.node(x).input(0) == edit.node(y).input(0)) {
            magnitude.add_input(edit.node(x).input(0));
            addSliceBounds(edit.node(x), magnitude);
            addSliceBounds(edit.node(y), magnitude);
            magnitude.add_input(firstExponent);
            magnitude.add_input(secondExponent);
            auto* sliced = magnitude.add_attribute();
            sliced->set_name("sliced");
            sliced->set_type(onnx::AttributeProto::INT);
            sliced->set_i(1);
            edit.merge({x, y, p, q, a, s}, std::move(magnitude));
            continue;
        }
        // Plain layout: the two squared values, then their exponents, four inputs in all.
        magnitude.add_input(first);
        magnitude.add_input(second);
        magnitude.add_input(firstExponent);
        magnitude.add_input(secondExponent);
        edit.merge({p, q, a, s}, std::move(magnitude));
    }
}

}  // namespace onnxgraph
