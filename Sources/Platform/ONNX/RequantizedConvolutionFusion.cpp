#include "Platform/ONNX/Detail/FusionPasses.h"
#include "Platform/ONNX/Detail/GraphFusion.h"
#include "Platform/ONNX/Tensor.h"

#include <optional>

namespace onnxgraph {

namespace {

// The dimensions of `value` whatever the graph's inputs: a constant's, a
// DynamicQuantizeLinear's scale (none), or those of a Mul of two such
// values; else nothing.
std::optional<Shape> knownShape(const GraphEdit& edit, const std::string& value) {
    if (const auto* t = edit.constant(value)) return Shape(t->dims().begin(), t->dims().end());
    const int p = edit.producer(value);
    if (p < 0) return {};
    const auto& node = edit.node(p);
    if (isStandardNode(node, "DynamicQuantizeLinear") && node.output_size() == 3 && node.output(1) == value)
        return Shape{};
    if (!isStandardNode(node, "Mul") || node.input_size() != 2 || node.input(0) == value || node.input(1) == value)
        return {};
    const auto a = knownShape(edit, node.input(0)), b = knownShape(edit, node.input(1));
    return a && b ? commonShape(*a, *b) : std::nullopt;
}

// A Reshape of a constant to a constant shape, which the loader folds into
// a constant (whose shape the merged node checks when it is made).
bool reshapedConstant(const GraphEdit& edit, const std::string& value) {
    const int p = edit.producer(value);
    return p >= 0 && isStandardNode(edit.node(p), "Reshape") && edit.node(p).input_size() == 2 &&
           edit.constant(edit.node(p).input(0)) && edit.constant(edit.node(p).input(1));
}

// Whether `value` is one value or one per filter of a convolution's output
// of `rank` dimensions.
bool perFilter(const GraphEdit& edit, const std::string& value, size_t rank, int64_t filters) {
    const std::optional<Shape> shape = knownShape(edit, value);
    return shape && broadcastsPerChannel(*shape, rank, filters);
}

// The node of kind `op` with `outputs` outputs that alone reads `value` as
// its first or second input (of two at most), or -1; `other` is its other
// input.
int soleReaderOfKind(const GraphEdit& edit, const std::string& value, const char* op, std::string& other,
                     int outputs = 1) {
    const int reader = edit.soleReader(value);
    if (reader < 0 || edit.taken(reader) || !isStandardNode(edit.node(reader), op) ||
        edit.node(reader).output_size() != outputs)
        return -1;
    const auto& node = edit.node(reader);
    if (node.input_size() == 1) {
        other.clear();
        return node.input(0) == value ? reader : -1;
    }
    if (node.input_size() != 2) return -1;
    other = node.input(0) == value ? node.input(1) : node.input(0);
    return other == value ? -1 : reader;
}

// A convolution of one tap over constant filters with no padding, strides,
// dilations or groups: the 8-bit product kernel runs it, far faster than
// the merged node's float sums would.
bool runsAsProduct(const onnx::NodeProto& conv, const onnx::TensorProto& filters) {
    for (int d = 2; d < filters.dims_size(); ++d)
        if (filters.dims(d) != 1) return false;
    return hasPointwiseAttributes(conv);
}

void fuseChainFrom(GraphEdit& edit, int conv) {
    const auto& node = edit.node(conv);
    if (node.input_size() < 2 || node.input_size() > 4 || node.output_size() != 1 || node.input(0).empty()) return;
    const auto* filters = edit.constant(node.input(1));
    if (!filters || filters->dims_size() < 3 ||
        (filters->data_type() != onnx::TensorProto::INT8 && filters->data_type() != onnx::TensorProto::UINT8))
        return;
    if (runsAsProduct(node, *filters)) return;
    const auto rank = static_cast<size_t>(filters->dims_size());
    std::vector<int> merged{conv};
    std::string other;
    const int cast = soleReaderOfKind(edit, node.output(0), "Cast", other);
    const auto* to = cast < 0 ? nullptr : findAttribute(edit.node(cast), "to");
    if (!to || to->i() != onnx::TensorProto::FLOAT) return;
    merged.push_back(cast);
    const int mul = soleReaderOfKind(edit, edit.node(cast).output(0), "Mul", other);
    if (mul < 0 || !perFilter(edit, other, rank, filters->dims(0))) return;
    const std::string factor = other;
    merged.push_back(mul);
    std::string result = edit.node(mul).output(0), bias;
    const int add = soleReaderOfKind(edit, result, "Add", other);
    if (add >= 0 && (perFilter(edit, other, rank, filters->dims(0)) || reshapedConstant(edit, other))) {
        bias = other;
        merged.push_back(add);
        result = edit.node(add).output(0);
    }
    const int relu = soleReaderOfKind(edit, result, "Relu", other);
    if (relu >= 0) {
        merged.push_back(relu);
        result = edit.node(relu).output(0);
    }
    const int quantize = soleReaderOfKind(edit, result, "DynamicQuantizeLinear", other, 3);
    if (quantize < 0) return;
    merged.push_back(quantize);
    onnx::NodeProto fused;
    fused.set_op_type(requantizedConvolutionOperator);
    fused.set_name(node.name());
    for (const auto& attribute : node.attribute()) *fused.add_attribute() = attribute;
    if (relu >= 0) {
        auto* activation = fused.add_attribute();
        activation->set_name("activation");
        activation->set_type(onnx::AttributeProto::STRING);
        activation->set_s("relu");
    }
    for (int i = 0; i < 4; ++i) fused.add_input(i < node.input_size() ? node.input(i) : std::string());
    fused.add_input(factor);
    if (!bias.empty()) fused.add_input(bias);
    for (const auto& output : edit.node(quantize).output()) fused.add_output(output);
    edit.merge(merged, std::move(fused));
}

}  // namespace

void fuseRequantizedConvolutions(GraphEdit& edit) {
    for (int n = 0; n < edit.nodeCount(); ++n)
        if (!edit.taken(n) && isStandardNode(edit.node(n), "ConvInteger")) fuseChainFrom(edit, n);
}

}  // namespace onnxgraph
