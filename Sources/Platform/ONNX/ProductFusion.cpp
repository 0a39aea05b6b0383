#include "Platform/ONNX/Detail/FusionPasses.h"
#include "Platform/ONNX/Detail/GraphFusion.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace onnxgraph {

namespace {

bool isStandard(const onnx::NodeProto& node, const char* opType) {
    return node.op_type() == opType && (node.domain().empty() || node.domain() == "ai.onnx");
}

void setIntegers(onnx::NodeProto& node, const std::string& name, const std::vector<int64_t>& values) {
    auto* attribute = node.add_attribute();
    attribute->set_name(name);
    attribute->set_type(onnx::AttributeProto::INTS);
    for (int64_t v : values) attribute->add_ints(v);
}

void setInteger(onnx::NodeProto& node, const std::string& name, int64_t value) {
    auto* attribute = node.add_attribute();
    attribute->set_name(name);
    attribute->set_type(onnx::AttributeProto::INT);
    attribute->set_i(value);
}

void setNumber(onnx::NodeProto& node, const std::string& name, float value) {
    auto* attribute = node.add_attribute();
    attribute->set_name(name);
    attribute->set_type(onnx::AttributeProto::FLOAT);
    attribute->set_f(value);
}

void setText(onnx::NodeProto& node, const std::string& name, const std::string& value) {
    auto* attribute = node.add_attribute();
    attribute->set_name(name);
    attribute->set_type(onnx::AttributeProto::STRING);
    attribute->set_s(value);
}

int64_t integerAttribute(const onnx::NodeProto& node, const std::string& name, int64_t fallback) {
    const auto* attribute = findAttribute(node, name);
    return attribute && attribute->type() == onnx::AttributeProto::INT ? attribute->i() : fallback;
}

float numberAttribute(const onnx::NodeProto& node, const std::string& name, float fallback) {
    const auto* attribute = findAttribute(node, name);
    return attribute && attribute->type() == onnx::AttributeProto::FLOAT ? attribute->f() : fallback;
}

// The perm of a Transpose whose result a product can read in place: the
// matrix axes of the view keep one of them contiguous (`last` == rank - 1
// stays last for an output; for an operand it may also move one place in).
std::optional<std::vector<int64_t>> readablePerm(const onnx::NodeProto& transpose, bool operand) {
    const auto* attribute = findAttribute(transpose, "perm");
    if (!attribute || attribute->type() != onnx::AttributeProto::INTS || attribute->ints_size() < 2) return {};
    std::vector<int64_t> perm(attribute->ints().begin(), attribute->ints().end());
    const auto rank = static_cast<int64_t>(perm.size());
    std::vector<bool> seen(perm.size(), false);
    for (int64_t axis : perm) {
        if (axis < 0 || axis >= rank || seen[static_cast<size_t>(axis)]) return {};
        seen[static_cast<size_t>(axis)] = true;
    }
    const bool lastStays = perm.back() == rank - 1;
    const bool lastBecomesRows = perm[perm.size() - 2] == rank - 1;
    if (lastStays || (operand && lastBecomesRows)) return perm;
    return {};
}

// A float32 constant whose dimensions are all 1 but the last: its length,
// else 0.
int64_t columnVectorLength(const onnx::TensorProto* tensor) {
    if (!tensor || tensor->data_type() != onnx::TensorProto::FLOAT || tensor->dims_size() == 0) return 0;
    for (int d = 0; d + 1 < tensor->dims_size(); ++d)
        if (tensor->dims(d) != 1) return 0;
    return std::max<int64_t>(tensor->dims(tensor->dims_size() - 1), 0);
}

class ProductMerge {
public:
    ProductMerge(GraphEdit& edit, int productIndex) : edit_(edit), index_(productIndex) {}

    void run() {
        const auto& product = edit_.node(index_);
        if (isStandard(product, "Conv")) {
            runPointwiseConvolution();
            if (merged_.empty()) runConvolutionActivation();
            return;
        }
        if (isStandard(product, "MatMulInteger") || isStandard(product, "ConvInteger")) {
            runDynamicProduct();
            return;
        }
        const bool gemm = isStandard(product, "Gemm");
        if ((!gemm && !isStandard(product, "MatMul")) || product.output_size() != 1 || product.input_size() < 2 ||
            product.input(0).empty() || product.input(1).empty())
            return;
        fused_.set_op_type(fusedProductOperator);
        fused_.set_name(product.name());
        merged_.push_back(index_);
        std::string a = product.input(0), b = product.input(1), bias;
        bool gemmBias = false;
        const int64_t columns = knownColumns(product, gemm);
        if (gemm) {
            const bool hasC = product.input_size() > 2 && !product.input(2).empty();
            if (hasC) {
                const int64_t length = columnVectorLength(edit_.constant(product.input(2)));
                if (numberAttribute(product, "beta", 1.0f) != 1.0f || length == 0 || (columns && length != columns))
                    return;  // a general addend stays with the Gemm itself
                bias = product.input(2);
                gemmBias = true;
            }
            if (integerAttribute(product, "transA", 0) == 0) absorbDequantizedWeights(b);
            setInteger(fused_, "gemm", 1);
            setInteger(fused_, "trans_a", integerAttribute(product, "transA", 0));
            setInteger(fused_, "trans_b", integerAttribute(product, "transB", 0));
            setNumber(fused_, "alpha", numberAttribute(product, "alpha", 1.0f));
        } else {
            absorbDequantizedWeights(b);
            // Against constant weights (packed at load) A must keep its rows.
            absorbInputTranspose(a, "perm_a", isConstantAtLoad(b) || !scale_.empty());
            if (scale_.empty()) absorbInputTranspose(b, "perm_b", false);
        }
        std::string result = product.output(0), factor, addend;
        if (!gemm) absorbFactor(result, factor);
        if (!gemmBias) absorbBias(result, bias, columns);
        absorbActivation(result);
        if (!gemm) absorbAddend(result, addend);
        if (!gemm && addend.empty()) absorbOutputTranspose(result);
        if (merged_.size() == 1) return;  // nothing around the product to take in
        fused_.add_input(a);
        fused_.add_input(b);
        addOptionalInputs(bias, factor, addend);
        if (gemmBias) setInteger(fused_, "gemm_bias", 1);
        fused_.add_output(result);
        edit_.merge(merged_, std::move(fused_));
    }

private:
    // A convolution of one tap, one group, no padding and unit strides over
    // weights that reach it through a DequantizeLinear: a product of each
    // position's channels with the weights, which the merged node runs on
    // the 8-bit kernel.
    // A float convolution and the activation reading its result, as one
    // node that applies the activation to the finished output while it is
    // still in cache. Left alone when no activation follows.
    // A batch normalisation for inference between them, over constants,
    // goes in too: the node scales and shifts each filter's row before the
    // activation. So does an Add of another computed value (a residual
    // connection) in place of the activation, and the activation after it.
    void runConvolutionActivation() {
        const auto& conv = edit_.node(index_);
        if (conv.input_size() < 2 || conv.output_size() != 1 || conv.input(0).empty()) return;
        std::string result = conv.output(0), residual;
        const std::vector<std::string> normalization = absorbBatchNormalization(result);
        const size_t before = merged_.size();
        absorbActivation(result);
        if (merged_.size() == before) {
            absorbAddend(result, residual);
            if (!residual.empty()) absorbActivation(result);
        }
        if (merged_.empty()) return;
        fused_.set_op_type(fusedConvolutionOperator);
        fused_.set_name(conv.name());
        for (const auto& attribute : conv.attribute()) *fused_.add_attribute() = attribute;
        for (const auto& input : conv.input()) fused_.add_input(input);
        if (!normalization.empty() || !residual.empty()) {
            while (fused_.input_size() < 3) fused_.add_input("");
            for (size_t i = 0; i < 4; ++i) fused_.add_input(normalization.empty() ? "" : normalization[i]);
        }
        if (!residual.empty()) {
            fused_.add_input("");  // the gated unit's sizes
            fused_.add_input(residual);
        }
        fused_.add_output(result);
        merged_.insert(merged_.begin(), index_);
        edit_.merge(merged_, std::move(fused_));
    }

    void runPointwiseConvolution() {
        const auto& conv = edit_.node(index_);
        if (conv.input_size() < 2 || conv.output_size() != 1 || conv.input(0).empty() || !hasPointwiseAttributes(conv))
            return;
        std::string weights = conv.input(1);
        absorbDequantizedWeights(weights, true);
        if (scale_.empty()) return;
        fused_.set_op_type(fusedProductOperator);
        fused_.set_name(conv.name());
        merged_.push_back(index_);
        setInteger(fused_, "conv", 1);
        fused_.add_input(conv.input(0));
        fused_.add_input(weights);
        fused_.add_input(conv.input_size() > 2 ? conv.input(2) : "");
        fused_.add_input(scale_);
        fused_.add_input(zeroPoint_);
        fused_.add_output(conv.output(0));
        edit_.merge(merged_, std::move(fused_));
    }

    // The form a dynamic quantization tool writes: the input quantized by a
    // DynamicQuantizeLinear, a MatMulInteger (or pointwise ConvInteger) of
    // its codes with constant 8-bit weights, a Cast of the sums to floats
    // and a Mul by the input's scale times the weights' constant scale. One
    // node then quantizes the input itself, as that DynamicQuantizeLinear
    // does, and turns each finished tile into floats with those scales,
    // then adds a bias and applies an activation that follow. Depths up to
    // 32768 keep the sums within 32 bits, where the integer product's
    // wrapping never shows. The DynamicQuantizeLinear goes too when nothing
    // else reads its results.
    void runDynamicProduct() {
        const auto& product = edit_.node(index_);
        const bool conv = isStandard(product, "ConvInteger");
        if (product.input_size() < 3 || product.output_size() != 1 || product.input(0).empty() ||
            product.input(2).empty() || (conv && !hasPointwiseAttributes(product)))
            return;
        const int q = edit_.producer(product.input(0));
        if (!available(q) || !isStandard(edit_.node(q), "DynamicQuantizeLinear")) return;
        const auto& quantize = edit_.node(q);
        if (quantize.input_size() != 1 || quantize.output_size() != 3 || product.input(0) != quantize.output(0) ||
            product.input(2) != quantize.output(2) || quantize.output(1).empty())
            return;
        const auto* codes = edit_.constant(product.input(1));
        if (!codes || (codes->data_type() != onnx::TensorProto::INT8 && codes->data_type() != onnx::TensorProto::UINT8))
            return;
        if (conv ? codes->dims_size() != 3 || codes->dims(2) != 1 : codes->dims_size() != 2) return;
        const int64_t depth = codes->dims(conv ? 1 : 0), columns = codes->dims(conv ? 0 : 1);
        if (depth <= 0 || depth > 32768 || columns <= 0) return;
        const auto perColumn = [columns](const onnx::TensorProto* t, int type) {
            if (!t || t->data_type() != type) return false;
            int64_t count = 1;
            for (int64_t d : t->dims()) count *= d;
            return count == 1 ? t->dims_size() <= 1 : t->dims_size() == 1 && count == columns;
        };
        const std::string zero = product.input_size() > 3 ? product.input(3) : "";
        if (!zero.empty() && !perColumn(edit_.constant(zero), codes->data_type())) return;
        // Cast(to float) -> Mul by the factor.
        const int cast = edit_.soleReader(product.output(0));
        if (!available(cast) || !isStandard(edit_.node(cast), "Cast") || edit_.node(cast).output_size() != 1 ||
            integerAttribute(edit_.node(cast), "to", 0) != onnx::TensorProto::FLOAT)
            return;
        const std::string& sums = edit_.node(cast).output(0);
        const int scaled = edit_.soleReader(sums);
        if (!available(scaled) || !isStandard(edit_.node(scaled), "Mul") || edit_.node(scaled).input_size() != 2 ||
            edit_.node(scaled).output_size() != 1)
            return;
        const auto& mul = edit_.node(scaled);
        const std::string& factor = mul.input(0) == sums ? mul.input(1) : mul.input(0);
        // The factor: the input's scale times the weights' scale, for a
        // convolution reshaped to [1, filters, 1].
        const int times = edit_.producer(factor);
        if (factor == sums || !available(times) || edit_.soleReader(factor) != scaled ||
            !isStandard(edit_.node(times), "Mul") || edit_.node(times).input_size() != 2)
            return;
        const auto& scaling = edit_.node(times);
        const std::string& inputScale = quantize.output(1);
        if (scaling.input(0) != inputScale && scaling.input(1) != inputScale) return;
        std::string weightScale = scaling.input(0) == inputScale ? scaling.input(1) : scaling.input(0);
        // A convolution's scale is [1, filters, 1]: a constant, or a
        // Reshape of constants the loader folds into one (its shape is then
        // checked where the merged node is made).
        if (conv) {
            const auto* filterScale = edit_.constant(weightScale);
            const int reshape = edit_.producer(weightScale);
            if (filterScale) {
                if (filterScale->data_type() != onnx::TensorProto::FLOAT || filterScale->dims_size() != 3 ||
                    filterScale->dims(0) != 1 || filterScale->dims(2) != 1 ||
                    (filterScale->dims(1) != columns && filterScale->dims(1) != 1))
                    return;
            } else if (reshape < 0 || !isStandard(edit_.node(reshape), "Reshape") ||
                       edit_.node(reshape).input_size() != 2 ||
                       !perColumn(edit_.constant(edit_.node(reshape).input(0)), onnx::TensorProto::FLOAT)) {
                return;
            } else {
                const auto* shape = edit_.constant(edit_.node(reshape).input(1));
                if (!shape || shape->dims_size() != 1 || shape->dims(0) != 3) return;
            }
        } else if (!perColumn(edit_.constant(weightScale), onnx::TensorProto::FLOAT)) {
            return;
        }
        if (weightScale == inputScale) return;
        merged_ = {index_, cast, times, scaled};
        fused_.set_op_type(fusedProductOperator);
        fused_.set_name(product.name());
        setInteger(fused_, "quantized_weights", 1);
        setInteger(fused_, "dynamic", 1);
        if (conv) setInteger(fused_, "conv", 1);
        std::string result = mul.output(0), bias, resultFactor, addend;
        if (!conv) absorbFactor(result, resultFactor);
        absorbBias(result, bias, columns);
        absorbActivation(result);
        if (!conv) absorbAddend(result, addend);
        // Readers an earlier merge took are products like this one, which
        // read the quantization's input instead.
        const bool quantizationRead =
            std::any_of(quantize.output().begin(), quantize.output().end(), [&](const auto& v) {
                const auto& readers = edit_.freeReaders(v);
                return readers.empty() || std::any_of(readers.begin(), readers.end(), [&](const auto& reader) {
                           return !edit_.taken(reader.first) &&
                                  std::find(merged_.begin(), merged_.end(), reader.first) == merged_.end();
                       });
            });
        if (!quantizationRead) merged_.push_back(q);
        fused_.add_input(quantize.input(0));
        fused_.add_input(product.input(1));
        scale_ = weightScale;
        zeroPoint_ = zero;
        addOptionalInputs(bias, resultFactor, addend);
        fused_.add_output(result);
        edit_.merge(merged_, std::move(fused_));
    }

    GraphEdit& edit_;
    int index_;
    onnx::NodeProto fused_;
    std::vector<int> merged_;
    std::string scale_, zeroPoint_;  // of weights taken with their dequantization

    // Constant integer weights reaching the product only through a
    // DequantizeLinear: the product takes the codes, the scale and the zero
    // point itself (inputs 1, 3 and 4), so the codes are never widened to
    // floats at load.
    void absorbDequantizedWeights(std::string& b, bool filters = false) {
        const int d = edit_.producer(b);
        if (!available(d) || edit_.soleReader(b) != index_) return;
        const auto& node = edit_.node(d);
        if (!isStandard(node, "DequantizeLinear") || node.input_size() < 2 || node.output_size() != 1) return;
        const auto* codes = edit_.constant(node.input(0));
        const bool zeroGiven = node.input_size() > 2 && !node.input(2).empty();
        const bool shaped =
            filters ? codes && codes->dims_size() == 3 && codes->dims(2) == 1 : codes && codes->dims_size() == 2;
        if (!shaped || !edit_.constant(node.input(1)) || (zeroGiven && !edit_.constant(node.input(2)))) return;
        switch (codes->data_type()) {
            case onnx::TensorProto::INT8:
            case onnx::TensorProto::UINT8:
            case 21:  // uint4
            case 22:  // int4
                break;
            default: return;
        }
        merged_.push_back(d);
        b = node.input(0);
        scale_ = node.input(1);
        zeroPoint_ = zeroGiven ? node.input(2) : "";
        setInteger(fused_, "quantized_weights", 1);
        setInteger(fused_, "weights_axis", integerAttribute(node, "axis", 1));
        setInteger(fused_, "weights_block", integerAttribute(node, "block_size", 0));
    }

    // Output columns, when B is a constant matrix; else 0 (known at run time).
    int64_t knownColumns(const onnx::NodeProto& product, bool gemm) const {
        const auto* b = edit_.constant(product.input(1));
        if (!b || b->dims_size() < 2) return 0;
        const bool transposed = gemm && integerAttribute(product, "transB", 0) != 0;
        return b->dims(b->dims_size() - (transposed ? 2 : 1));
    }

    // A constant, or a transposed one the loader folds into one.
    bool isConstantAtLoad(const std::string& value) const {
        if (edit_.constant(value)) return true;
        const int t = edit_.producer(value);
        return t >= 0 && isStandard(edit_.node(t), "Transpose") && edit_.node(t).input_size() == 1 &&
               edit_.constant(edit_.node(t).input(0));
    }

    bool available(int node) const {
        return node >= 0 && !edit_.taken(node) && std::find(merged_.begin(), merged_.end(), node) == merged_.end();
    }

    void absorbInputTranspose(std::string& operand, const char* attribute, bool keepRows) {
        const int t = edit_.producer(operand);
        if (!available(t) || !isStandard(edit_.node(t), "Transpose") || edit_.soleReader(operand) != index_) return;
        auto perm = readablePerm(edit_.node(t), true);
        if (!perm || edit_.node(t).input_size() != 1) return;
        if (keepRows && perm->back() != static_cast<int64_t>(perm->size()) - 1) return;
        // A transposed constant is folded at load and then packed as it is.
        if (isConstantAtLoad(operand)) return;
        setIntegers(fused_, attribute, *perm);
        merged_.push_back(t);
        operand = edit_.node(t).input(0);
    }

    // Inputs 2 to 6 as far as any is given: the bias, the weights' scale and
    // zero point, a constant factor and a tensor added to the result.
    void addOptionalInputs(const std::string& bias, const std::string& factor, const std::string& addend) {
        const std::string optional[] = {bias, scale_, zeroPoint_, factor, addend};
        size_t count = std::size(optional);
        while (count > 0 && optional[count - 1].empty()) --count;
        for (size_t i = 0; i < count; ++i) fused_.add_input(optional[i]);
    }

    // The node of kind `op` that alone reads `result`, as one of its two
    // inputs, when no merge has taken it; `other` is its other input. Else -1.
    int soleBinaryReader(const std::string& result, const char* op, std::string& other) const {
        const int reader = edit_.soleReader(result);
        if (!available(reader) || !isStandard(edit_.node(reader), op) || edit_.node(reader).input_size() != 2 ||
            edit_.node(reader).output_size() != 1)
            return -1;
        const auto& node = edit_.node(reader);
        other = node.input(0) == result ? node.input(1) : node.input(0);
        return other == result ? -1 : reader;
    }

    // The merge takes `node`, whose output is the result from now on.
    void take(int node, std::string& result) {
        merged_.push_back(node);
        result = edit_.node(node).output(0);
    }

    // A Mul of the result by a float32 constant of rank 0: the product's own
    // factor (it comes before any bias).
    void absorbFactor(std::string& result, std::string& factor) {
        std::string other;
        const int mul = soleBinaryReader(result, "Mul", other);
        const auto* constant = mul < 0 ? nullptr : edit_.constant(other);
        if (!constant || constant->data_type() != onnx::TensorProto::FLOAT || constant->dims_size() != 0) return;
        factor = other;
        take(mul, result);
    }

    // An Add of the result and another value computed at run time (a
    // residual connection): added in the epilogue when its shape is the
    // result's, else by the original Add. The merged node takes the Add's
    // place, after whatever computes that value.
    void absorbAddend(std::string& result, std::string& addend) {
        std::string other;
        const int add = soleBinaryReader(result, "Add", other);
        if (add < 0 || other.empty() || edit_.constant(other)) return;
        addend = other;
        take(add, result);
    }

    void absorbBias(std::string& result, std::string& bias, int64_t columns) {
        std::string other;
        const int add = soleBinaryReader(result, "Add", other);
        const int64_t length = add < 0 ? 0 : columnVectorLength(edit_.constant(other));
        if (length == 0 || (columns && length != columns)) return;
        bias = other;
        take(add, result);
    }

    void absorbActivation(std::string& result) {
        const auto& readers = edit_.freeReaders(result);
        if (readers.size() == 1) {
            const int r = readers.front().first;
            if (!available(r)) return;
            for (const char* kind : {"Relu", "Sigmoid", "Tanh"})
                if (isStandard(edit_.node(r), kind) && edit_.node(r).output_size() == 1) {
                    std::string name = kind;
                    for (auto& c : name) c = static_cast<char>(std::tolower(c));
                    setText(fused_, "activation", name);
                    merged_.push_back(r);
                    result = edit_.node(r).output(0);
                    return;
                }
            return;
        }
        // result * sigmoid(result): a Sigmoid and the Mul that reads both.
        if (readers.size() != 2) return;
        for (int first = 0; first < 2; ++first) {
            const int s = readers[static_cast<size_t>(first)].first;
            const int m = readers[static_cast<size_t>(1 - first)].first;
            if (!available(s) || !available(m) || s == m || !isStandard(edit_.node(s), "Sigmoid") ||
                !isStandard(edit_.node(m), "Mul") || edit_.node(s).output_size() != 1 ||
                edit_.node(m).input_size() != 2)
                continue;
            const std::string& gate = edit_.node(s).output(0);
            const auto& mul = edit_.node(m);
            const bool pairs =
                (mul.input(0) == result && mul.input(1) == gate) || (mul.input(1) == result && mul.input(0) == gate);
            if (!pairs || edit_.soleReader(gate) != m) continue;
            setText(fused_, "activation", "swish");
            merged_.push_back(s);
            merged_.push_back(m);
            result = mul.output(0);
            return;
        }
    }

    // The BatchNormalization for inference that alone reads `result`, with
    // constant parameters: its scale, bias, mean and variance (and the
    // epsilon set on the merged node), else nothing.
    std::vector<std::string> absorbBatchNormalization(std::string& result) {
        const int b = edit_.soleReader(result);
        if (!available(b) || !isStandard(edit_.node(b), "BatchNormalization")) return {};
        const auto& norm = edit_.node(b);
        if (norm.input_size() != 5 || norm.input(0) != result || integerAttribute(norm, "training_mode", 0) != 0 ||
            norm.output_size() < 1 || norm.output(0).empty())
            return {};
        for (int o = 1; o < norm.output_size(); ++o)
            if (!norm.output(o).empty()) return {};
        std::vector<std::string> parameters;
        for (int i = 1; i < 5; ++i) {
            const auto* tensor = edit_.constant(norm.input(i));
            if (!tensor || tensor->data_type() != onnx::TensorProto::FLOAT || tensor->dims_size() != 1) return {};
            parameters.push_back(norm.input(i));
        }
        setNumber(fused_, "norm_epsilon", numberAttribute(norm, "epsilon", 1e-5f));
        merged_.push_back(b);
        result = norm.output(0);
        return parameters;
    }

    void absorbOutputTranspose(std::string& result) {
        const int t = edit_.soleReader(result);
        if (!available(t) || !isStandard(edit_.node(t), "Transpose") || edit_.node(t).output_size() != 1) return;
        auto perm = readablePerm(edit_.node(t), false);
        if (!perm) return;
        setIntegers(fused_, "perm_y", *perm);
        merged_.push_back(t);
        result = edit_.node(t).output(0);
    }
};

}  // namespace

bool hasPointwiseAttributes(const onnx::NodeProto& conv) {
    for (const auto& attribute : conv.attribute()) {
        const std::string& name = attribute.name();
        const bool allOnes =
            std::all_of(attribute.ints().begin(), attribute.ints().end(), [](int64_t v) { return v == 1; });
        const bool allZeros =
            std::all_of(attribute.ints().begin(), attribute.ints().end(), [](int64_t v) { return v == 0; });
        const bool plain = ((name == "strides" || name == "dilations" || name == "kernel_shape") && allOnes) ||
                           (name == "pads" && allZeros) || (name == "group" && attribute.i() == 1) ||
                           (name == "auto_pad" && (attribute.s() == "NOTSET" || attribute.s() == "VALID"));
        if (!plain) return false;
    }
    return true;
}

void fuseProducts(GraphEdit& edit) {
    for (int n = 0; n < edit.nodeCount(); ++n)
        if (!edit.taken(n)) ProductMerge(edit, n).run();
}

}  // namespace onnxgraph
