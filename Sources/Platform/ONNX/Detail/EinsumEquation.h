#pragma once

// An Einsum equation ("bhid,bhjd->bhij", "...ii->...i", "ij,jk"), read once
// when the graph loads. Axis labels are letters (upper and lower case differ);
// "..." stands for the leading or trailing dimensions a term does not name,
// broadcast across operands. Without "->" the output is those dimensions
// followed by the letters used exactly once, in character order.

#include "Platform/ONNX/Tensor.h"

#include <string>
#include <vector>

namespace onnxgraph {

// The labels of one operand's axes, or of the output's.
struct EinsumTerm {
    static constexpr int ellipsis = -1;
    std::vector<int> labels;  // letters by character code, `ellipsis` where "..." stands

    bool hasEllipsis() const;
    size_t letterCount() const;
};

class EinsumEquation {
public:
    // Throws std::invalid_argument saying what is wrong with `text` for
    // `operandCount` operands.
    static EinsumEquation parse(const std::string& text, size_t operandCount);

    const std::string& text() const { return text_; }
    const std::vector<EinsumTerm>& operands() const { return operands_; }
    const EinsumTerm& output() const { return output_; }

    // The labels of every axis once the operands' shapes are known: "..."
    // becomes one label per dimension it stands for (values from
    // `firstEllipsisLabel` up, aligned on the right across operands).
    // Throws std::invalid_argument when a rank does not fit its term.
    struct Axes {
        std::vector<std::vector<int>> operands;
        std::vector<int> output;
    };
    Axes resolve(const std::vector<Shape>& shapes) const;

    static constexpr int firstEllipsisLabel = 256;
    static std::string describeLabel(int label);  // "'i'", or "a dimension of '...'"

private:
    std::string text_;
    std::vector<EinsumTerm> operands_;
    EinsumTerm output_;
};

}  // namespace onnxgraph
