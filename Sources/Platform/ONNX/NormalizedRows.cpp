// A layer normalisation over the last axis merged into the product nodes
// (or the transpose) that were its only reader: the pass that merges it and
// the rows it gives.
#include "Platform/ONNX/Detail/NormalizedRows.h"

#include "Platform/ONNX/Detail/Broadcast.h"
#include "Platform/ONNX/Detail/FusionPasses.h"
#include "Platform/ONNX/Detail/GraphFusion.h"
#include "Platform/ONNX/Detail/ThreadBudget.h"
#include "Platform/ONNX/Detail/VectorRows.h"

#include <algorithm>
#include <onnx/onnx_pb.h>

namespace onnxgraph {

namespace {

// A node is standard only when its type matches and its domain is the default, written either as
// empty or as "ai.onnx".
bool isStandard(const onnx::NodeProto& node, const char* type) {
    return node.op_type() == type && (node.domain().empty() || node.domain() == "ai.onnx");
}

// The length of a float32 constant vector named `value`, or 0.
int64_t constantVectorLength(const GraphEdit& edit, const std::string& value) {
    // A missing constant, a non-float32 one, a non-1-D one or an empty vector all give 0, which
    // callers treat as no match.
    const auto* tensor = edit.constant(value);
    if (!tensor || tensor->data_type() != onnx::TensorProto::FLOAT || tensor->dims_size() != 1) return 0;
    return tensor->dims(0);
}

// How deep the float32 constant matrix `value` is, or 0.
int64_t constantMatrixDepth(const GraphEdit& edit, const std::string& value) {
    const auto* tensor = edit.constant(value);
    // For weights of k x n, the first dimension is the depth k that the normalised rows must
    // match.
    if (!tensor || tensor->data_type() != onnx::TensorProto::FLOAT || tensor->dims_size() != 2) return 0;
    return tensor->dims(0);
}

// Whether a merged product of float32 weights `depth` deep (or of 8-bit
// weights with its input quantized as a whole), reading its input in rows,
// can take the normalisation in.
bool takesNormalization(const GraphEdit& edit, const onnx::NodeProto& node, int64_t depth) {
    // A shared-input node takes the input and then one matrix per output, so outputs = inputs - 1.
    // Only the first matrix's depth is checked here.
    if (node.op_type() == sharedInputProductsOperator)
        return node.input_size() >= 2 && node.output_size() == node.input_size() - 1 &&
               constantMatrixDepth(edit, node.input(1)) == depth;
    // A fused product is refused if it has fewer than 2 or more than 7 inputs, or if it reads its
    // input transposed or as a gemm or convolution.
    if (node.op_type() != fusedProductOperator || node.input_size() < 2 || node.input_size() > 7) return false;
    for (const char* name : {"perm_a", "gemm", "conv"})
        if (findAttribute(node, name)) return false;
    if (findAttribute(node, "quantized_weights")) {
        // Quantized weights qualify only when the input is quantized at run time, which happens
        // after the normalisation.
        if (!findAttribute(node, "dynamic")) return false;
        // 8-bit codes of weights k x n, the input quantized as a whole after
        // the normalisation.
        const auto* codes = edit.constant(node.input(1));
        return codes && codes->dims_size() == 2 && codes->dims(0) == depth &&
               (codes->data_type() == onnx::TensorProto::INT8 || codes->data_type() == onnx::TensorProto::UINT8);
    }
    return constantMatrixDepth(edit, node.input(1)) == depth;
}

}  // namespace

// The pass visits nodes in order and merges a default-domain LayerNormalization over the last
// axis, with constant float32 scale and bias, into its single reader. The merged node takes the
// normalisation's input plus its scale, bias and epsilon, and edit.merge replaces both nodes with
// it.
void fuseNormalizedProducts(GraphEdit& edit) {
    for (int n = 0; n < edit.nodeCount(); ++n) {
        const onnx::NodeProto& norm = edit.node(n);
        if (edit.taken(n) || !isStandard(norm, "LayerNormalization") || norm.input_size() < 2 ||
            norm.output_size() < 1 || norm.output(0).empty() || norm.input(0).empty())
            continue;
        // The merged node yields no mean or inverse deviation, so a normalisation whose outputs 1
        // or 2 are in use is left alone.
        if ((norm.output_size() > 1 && !norm.output(1).empty()) || (norm.output_size() > 2 && !norm.output(2).empty()))
            continue;
        const auto* axis = findAttribute(norm, "axis");
        // An absent axis counts as the default -1.
        if (axis && axis->i() != -1) continue;
        const int64_t width = constantVectorLength(edit, norm.input(1));
        const bool hasBias = norm.input_size() > 2 && !norm.input(2).empty();
        // The width comes from the scale, and a given bias must have that same width.
        if (width <= 0 || (hasBias && constantVectorLength(edit, norm.input(2)) != width)) continue;
        const auto& readers = edit.freeReaders(norm.output(0));
        // The output must have exactly one free reader, reading it as input 0, and that reader
        // must not already be taken by another merge.
        if (readers.size() != 1 || readers.front().second != 0 || edit.taken(readers.front().first)) continue;
        const int p = readers.front().first;
        const onnx::NodeProto& reader = edit.node(p);
        onnx::NodeProto merged;
        // A Transpose that swaps the last two axes becomes a normalising transpose, keeping the
        // reader's name, its perm and its output.
        if (isStandard(reader, "Transpose") && reader.output_size() == 1 && swapsLastTwoAxes(reader)) {
            merged.set_op_type(normalizedTransposeOperator);
            merged.set_name(reader.name());
            merged.add_input(norm.input(0));
            *merged.add_attribute() = *findAttribute(reader, "perm");
            merged.add_output(reader.output(0));
        } else {
            // The reader's copy takes the normalisation's own input in place of its result.
            merged = reader;
            if (!takesNormalization(edit, merged, width)) continue;
            merged.set_input(0, norm.input(0));
            // A product's optional inputs up to the last one are all there,
            // so the normalisation's come at 7 and 8; the shared-input
            // products' after their matrices.
            if (merged.op_type() == fusedProductOperator)
                while (merged.input_size() < 7) merged.add_input("");
        }
        merged.add_input(norm.input(1));
        // A bias slot is always added, left empty when there is no bias, so the positions do not
        // depend on it.
        merged.add_input(hasBias ? norm.input(2) : "");
        auto* epsilon = merged.add_attribute();
        epsilon->set_name("norm_epsilon");
        epsilon->set_type(onnx::AttributeProto::FLOAT);
        const auto* given = findAttribute(norm, "epsilon");
        // When the node gives no epsilon, the default is 1e-5, the same default the
        // LayerNormalization kernel uses.
        epsilon->set_f(given ? given->f() : 1e-5f);
        edit.merge({n, p}, std::move(merged));
    }
}

// The scale is read at scaleIndex and the optional bias one slot after it. Without a scale input,
// a default-constructed object is returned.
RowNormalization RowNormalization::fromNode(const NodeInfo& info, size_t scaleIndex) {
    RowNormalization out;
    if (!info.hasInput(scaleIndex)) return out;
    const auto vector = [&](size_t index) {
        const Tensor* t = info.constantInput(index);
        // A scale or bias that is not a non-empty float32 constant vector fails the node rather
        // than being skipped.
        if (!t || t->type() != ElementType::Float32 || t->rank() != 1 || t->count() == 0)
            info.fail("the merged normalisation's scale and bias are not float32 constant vectors");
        return std::vector<float>(t->data<float>(), t->data<float>() + t->count());
    };
    out.gamma_ = vector(scaleIndex);
    if (info.hasInput(scaleIndex + 1)) {
        out.beta_ = vector(scaleIndex + 1);
        if (out.beta_.size() != out.gamma_.size()) info.fail("the merged normalisation's bias and scale differ");
    }
    out.epsilon_ = info.attributes.number("norm_epsilon", 1e-5f);
    return out;
}

RowSource RowNormalization::source(const Rows& rows) const {
    // The function gets the Rows back through the context pointer, so the Rows passed in must
    // outlive the returned source. Row first + r is read at x + (first + r) * width and normalised
    // into out + r * width.
    return {[](const void* context, int64_t first, int64_t count, float* out) {
                const auto& own = *static_cast<const Rows*>(context);
                const RowNormalization& norm = *own.normalization;
                const int64_t width = norm.width();
                const float* beta = norm.beta_.empty() ? nullptr : norm.beta_.data();
                for (int64_t r = 0; r < count; ++r)
                    vectorLayerNormalize(own.x + (first + r) * width, width, norm.epsilon_, norm.gamma_.data(), beta,
                                         out + r * width);
            },
            &rows};
}

void RowNormalization::check(const Tensor& x) const {
    if (x.type() != ElementType::Float32) kernelFailure("expected float32, got " + elementTypeName(x.type()));
    // A rank-0 input, or one whose last dimension differs from the normalisation width, is
    // refused.
    if (x.rank() == 0 || x.shape().back() != width()) kernelFailure("scale does not broadcast to the normalised shape");
}

Tensor RowNormalization::normalized(const Tensor& x) const {
    check(x);
    Tensor out(ElementType::Float32, x.shape());
    const Rows rows{this, x.data<float>()};
    const RowSource made = source(rows);
    float* y = out.data<float>();
    const int64_t width = this->width();
    // Every row of x is normalised in parallel, and each range writes the rows starting at y +
    // first * width.
    parallelRange(x.count() / width, rowGrain(width), [&](int64_t first, int64_t last) {
        made.make(made.context, first, last - first, y + first * width);
    });
    return out;
}

}  // namespace onnxgraph
