#include "Platform/ONNX/Detail/FusionPasses.h"
#include "Platform/ONNX/Detail/GraphFusion.h"

#include <array>

namespace onnxgraph {

namespace {

// The output columns of a Gemm of a computed input against constant float
// weights and a constant bias of one value per column, with no scaling and no
// transposed input (one of the cell's two products); else 0.
int64_t plainGemmColumns(const GraphEdit& edit, const onnx::NodeProto& gemm) {
    if (!isStandardNode(gemm, "Gemm") || gemm.input_size() != 3 || gemm.output_size() != 1 || gemm.input(0).empty())
        return 0;
    bool transposed = false;
    for (const auto& attribute : gemm.attribute()) {
        const std::string& name = attribute.name();
        const bool unscaled = (name == "alpha" || name == "beta") && attribute.f() == 1.0f;
        if (name == "transB") transposed = attribute.i() != 0;
        if (!unscaled && !(name == "transA" && attribute.i() == 0) && name != "transB") return 0;
    }
    const auto* weights = edit.constant(gemm.input(1));
    const auto* bias = edit.constant(gemm.input(2));
    if (!weights || !bias || weights->data_type() != onnx::TensorProto::FLOAT || weights->dims_size() != 2 ||
        bias->data_type() != onnx::TensorProto::FLOAT)
        return 0;
    const int64_t columns = weights->dims(transposed ? 0 : 1);
    const bool perColumn = (bias->dims_size() == 1 && bias->dims(0) == columns) ||
                           (bias->dims_size() == 2 && bias->dims(0) == 1 && bias->dims(1) == columns);
    return perColumn ? columns : 0;
}

// A Split of the last axis of a matrix into four parts: equal ones by count
// or by default, or parts of four constant sizes (which the merged node
// checks when it is made: a graph's initializers may not hold their bytes
// yet).
bool quarters(const GraphEdit& edit, const onnx::NodeProto& split) {
    if (!isStandardNode(split, "Split") || split.output_size() != 4) return false;
    const auto* axis = findAttribute(split, "axis");
    if (!axis || (axis->i() != 1 && axis->i() != -1)) return false;
    if (findAttribute(split, "split")) return false;
    if (split.input_size() < 2 || split.input(1).empty()) return true;
    const auto* sizes = edit.constant(split.input(1));
    return sizes && sizes->data_type() == onnx::TensorProto::INT64 && sizes->dims_size() == 1 && sizes->dims(0) == 4;
}

// Finds the cell around the Split at `s`, which parts the sum of two
// products into the gates:
//   c' = sigmoid(f) * c + sigmoid(i) * tanh(g),  h' = sigmoid(o) * tanh(c')
// (the Mul and Add operands either way round). Every value inside is read
// only within the cell, c' also after it.
class CellMatch {
public:
    CellMatch(GraphEdit& edit, int s) : edit_(edit), s_(s) {}

    bool run() {
        const auto& split = edit_.node(s_);
        if (!quarters(edit_, split) || !takeProducts(split.input(0))) return false;
        // Each part through one activation; the part under the Tanh is g.
        std::array<std::string, 4> activated;
        int candidate = -1;
        for (int part = 0; part < 4; ++part) {
            const int a = take(edit_.soleReader(split.output(part)));
            if (a < 0) return false;
            const auto& node = edit_.node(a);
            const bool tanh = isStandardNode(node, "Tanh");
            if ((!tanh && !isStandardNode(node, "Sigmoid")) || (tanh && candidate >= 0)) return false;
            if (tanh) candidate = part;
            activated[static_cast<size_t>(part)] = node.output(0);
        }
        if (candidate < 0) return false;
        // sigmoid(i) * tanh(g), added to sigmoid(f) * c.
        const int inputGate = take(edit_.soleReader(activated[static_cast<size_t>(candidate)]));
        if (inputGate < 0 || !isStandardNode(edit_.node(inputGate), "Mul")) return false;
        const int i = partOf(other(edit_.node(inputGate), activated[static_cast<size_t>(candidate)]), activated);
        const int sum = take(edit_.soleReader(edit_.node(inputGate).output(0)));
        if (i < 0 || i == candidate || sum < 0 || !isStandardNode(edit_.node(sum), "Add")) return false;
        const int forgetGate = take(edit_.producer(other(edit_.node(sum), edit_.node(inputGate).output(0))));
        if (forgetGate < 0 || !isStandardNode(edit_.node(forgetGate), "Mul") ||
            edit_.soleReader(edit_.node(forgetGate).output(0)) != sum)
            return false;
        // Which factor is the forget gate: the one that is a part.
        const auto& forget = edit_.node(forgetGate);
        const int f0 = partOf(forget.input(0), activated), f1 = partOf(forget.input(1), activated);
        const int f = f0 >= 0 ? f0 : f1;
        if ((f0 >= 0) == (f1 >= 0) || f == i || f == candidate) return false;
        cell_ = forget.input(f0 >= 0 ? 1 : 0);
        // tanh(c'), scaled by sigmoid(o).
        const std::string& newCell = edit_.node(sum).output(0);
        int squash = -1;
        for (const auto& [reader, position] : edit_.freeReaders(newCell))
            if (!edit_.taken(reader) && isStandardNode(edit_.node(reader), "Tanh")) squash = reader;
        if (take(squash) < 0) return false;
        const int outputGate = take(edit_.soleReader(edit_.node(squash).output(0)));
        if (outputGate < 0 || !isStandardNode(edit_.node(outputGate), "Mul")) return false;
        const int o = partOf(other(edit_.node(outputGate), edit_.node(squash).output(0)), activated);
        if (o < 0 || o == i || o == f || o == candidate) return false;
        const auto readBy = [&](int part, int node) {
            return edit_.soleReader(activated[static_cast<size_t>(part)]) == node;
        };
        if (!readBy(i, inputGate) || !readBy(f, forgetGate) || !readBy(o, outputGate)) return false;
        // The merged node takes the place of the last; c' must not be read
        // before it.
        for (const auto& [reader, position] : edit_.freeReaders(newCell))
            if (reader != squash && reader < outputGate) return false;
        onnx::NodeProto fused;
        fused.set_op_type(lstmCellOperator);
        fused.set_name(edit_.node(outputGate).name().empty() ? split.name() : edit_.node(outputGate).name());
        for (const int product : products_) {
            const auto& gemm = edit_.node(product);
            for (int input = 0; input < 3; ++input) fused.add_input(gemm.input(input));
        }
        fused.add_input(cell_);
        if (split.input_size() > 1) fused.add_input(split.input(1));
        fused.add_output(edit_.node(outputGate).output(0));
        fused.add_output(newCell);
        auto* gates = fused.add_attribute();
        gates->set_name("gates");
        gates->set_type(onnx::AttributeProto::INTS);
        for (const int part : {i, o, f, candidate}) gates->add_ints(part);
        auto* transposed = fused.add_attribute();
        transposed->set_name("trans_b");
        transposed->set_type(onnx::AttributeProto::INTS);
        for (const int product : products_) {
            const auto* attribute = findAttribute(edit_.node(product), "transB");
            transposed->add_ints(attribute ? attribute->i() : 0);
        }
        merged_.push_back(s_);
        edit_.merge(merged_, std::move(fused));
        return true;
    }

private:
    // The index, when it is a node no merge has taken, noted as part of the
    // cell; else -1.
    int take(int index) {
        if (index < 0 || edit_.taken(index)) return -1;
        for (const int m : merged_)
            if (m == index) return -1;
        merged_.push_back(index);
        return index;
    }

    // The Split's input: the sum of two plain Gemms read only by it.
    bool takeProducts(const std::string& value) {
        const int add = take(edit_.producer(value));
        if (add < 0 || edit_.soleReader(value) != s_ || !isStandardNode(edit_.node(add), "Add") ||
            edit_.node(add).input_size() != 2)
            return false;
        int64_t columns[2] = {0, 0};
        for (int operand = 0; operand < 2; ++operand) {
            const std::string& product = edit_.node(add).input(operand);
            const int gemm = take(edit_.producer(product));
            if (gemm < 0 || edit_.soleReader(product) != add) return false;
            columns[operand] = plainGemmColumns(edit_, edit_.node(gemm));
            products_[static_cast<size_t>(operand)] = gemm;
        }
        return columns[0] > 0 && columns[0] == columns[1] && columns[0] % 4 == 0;
    }

    // The Mul's or Add's operand other than `known` (empty when neither is).
    static std::string other(const onnx::NodeProto& node, const std::string& known) {
        if (node.input_size() != 2 || node.output_size() != 1) return {};
        if (node.input(0) == known) return node.input(1);
        return node.input(1) == known ? node.input(0) : std::string();
    }

    // Which activated part `value` is, or -1.
    static int partOf(const std::string& value, const std::array<std::string, 4>& activated) {
        for (int part = 0; part < 4; ++part)
            if (!value.empty() && activated[static_cast<size_t>(part)] == value) return part;
        return -1;
    }

    GraphEdit& edit_;
    int s_;
    std::vector<int> merged_;
    std::array<int, 2> products_{};
    std::string cell_;
};

}  // namespace

void fuseRecurrentCells(GraphEdit& edit) {
    for (int s = 0; s < edit.nodeCount(); ++s)
        if (!edit.taken(s) && isStandardNode(edit.node(s), "Split")) CellMatch(edit, s).run();
}

}  // namespace onnxgraph
