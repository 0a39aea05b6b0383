#include "Platform/ONNX/Detail/FusionPasses.h"
#include "Platform/ONNX/Detail/GraphFusion.h"

namespace onnxgraph {

namespace {

void setInteger(onnx::NodeProto& node, const char* name, int64_t value) {
    auto* attribute = node.add_attribute();
    attribute->set_name(name);
    attribute->set_type(onnx::AttributeProto::INT);
    attribute->set_i(value);
}

// Whether a Split into two parts gives their sizes at load: as a constant
// input (whose values the kernel reads when it is made: a graph's
// initializers may not hold their bytes yet) or as the older attribute.
bool sizesAtLoad(const GraphEdit& edit, const onnx::NodeProto& split) {
    if (split.input_size() > 1 && !split.input(1).empty()) {
        const auto* tensor = edit.constant(split.input(1));
        return tensor && tensor->data_type() == onnx::TensorProto::INT64 && tensor->dims_size() == 1 &&
               tensor->dims(0) == 2;
    }
    const auto* attribute = findAttribute(split, "split");
    return attribute && attribute->ints_size() == 2;
}

// A gate and the value it scales that are the two halves of one Split read
// by nothing else (a gated linear unit): the Split goes into the merged node,
// which reads both halves where they lie instead of copies of them.
bool mergeHalves(GraphEdit& edit, int s, int m, const std::string& gate, const std::string& value,
                 onnx::NodeProto& swish) {
    const int p = edit.producer(gate);
    if (p < 0 || edit.taken(p) || edit.producer(value) != p || edit.soleReader(gate) != s ||
        edit.soleReader(value) != m)
        return false;
    const auto& split = edit.node(p);
    if (split.op_type() != "Split" || !split.domain().empty() || split.output_size() != 2 || split.input(0).empty())
        return false;
    if (!sizesAtLoad(edit, split)) return false;
    const auto* axis = findAttribute(split, "axis");
    swish.add_input(split.input(0));
    if (split.input_size() > 1 && !split.input(1).empty()) {
        swish.add_input(split.input(1));
    } else {
        auto* sizes = swish.add_attribute();
        *sizes = *findAttribute(split, "split");
        sizes->set_name("halves");
    }
    setInteger(swish, "halves_axis", axis ? axis->i() : 0);
    setInteger(swish, "gate_half", split.output(0) == gate ? 0 : 1);
    edit.merge({p, s, m}, std::move(swish));
    return true;
}

}  // namespace

void fuseSwish(GraphEdit& edit) {
    for (int s = 0; s < edit.nodeCount(); ++s) {
        const auto& sigmoid = edit.node(s);
        if (edit.taken(s) || sigmoid.op_type() != "Sigmoid" || !sigmoid.domain().empty() || sigmoid.input_size() != 1 ||
            sigmoid.output_size() != 1)
            continue;
        const std::string& x = sigmoid.input(0);
        const int m = edit.soleReader(sigmoid.output(0));
        if (m < 0 || edit.taken(m)) continue;
        const auto& mul = edit.node(m);
        if (mul.op_type() != "Mul" || !mul.domain().empty() || mul.input_size() != 2 || mul.output_size() != 1)
            continue;
        // The Mul's other factor: x itself (swish) or another value the
        // gate scales (a gated linear unit's halves).
        const std::string& other = mul.input(0) == sigmoid.output(0) ? mul.input(1) : mul.input(0);
        if (other.empty() || other == sigmoid.output(0)) continue;
        onnx::NodeProto swish;
        swish.set_op_type(fusedSwishOperator);
        swish.set_name(mul.name().empty() ? sigmoid.name() : mul.name());
        swish.add_output(mul.output(0));
        if (other != x && mergeHalves(edit, s, m, x, other, swish)) continue;
        swish.add_input(x);
        if (other != x) swish.add_input(other);
        // After the Mul's other factor, which the Mul reads.
        edit.merge({s, m}, std::move(swish));
    }
}

void fuseGatedDepthwise(GraphEdit& edit) {
    for (int s = 0; s < edit.nodeCount(); ++s) {
        const auto& swish = edit.node(s);
        if (edit.taken(s) || swish.op_type() != fusedSwishOperator || !findAttribute(swish, "halves_axis") ||
            swish.output_size() != 1)
            continue;
        const int n = edit.soleReader(swish.output(0));
        if (n < 0 || edit.taken(n)) continue;
        const auto& conv = edit.node(n);
        if ((!isStandardNode(conv, "Conv") && conv.op_type() != fusedConvolutionOperator) || conv.input_size() < 2 ||
            conv.output_size() != 1 || conv.input(0) != swish.output(0) || conv.input_size() > 7)
            continue;
        // One filter of one channel per group, over one axis.
        const auto* filters = edit.constant(conv.input(1));
        const auto* group = findAttribute(conv, "group");
        if (!filters || filters->dims_size() != 3 || filters->dims(1) != 1 || !group ||
            group->type() != onnx::AttributeProto::INT || group->i() != filters->dims(0))
            continue;
        onnx::NodeProto merged = conv;
        merged.set_op_type(fusedConvolutionOperator);
        merged.clear_domain();
        merged.set_input(0, swish.input(0));
        if (swish.input_size() > 1 && !swish.input(1).empty()) {
            while (merged.input_size() < 7) merged.add_input("");
            merged.add_input(swish.input(1));
        }
        for (const char* name : {"halves_axis", "gate_half", "halves"})
            if (const auto* attribute = findAttribute(swish, name)) *merged.add_attribute() = *attribute;
        edit.merge({s, n}, std::move(merged));
    }
}

}  // namespace onnxgraph
