/*
 * Parses an einsum equation string into a label list for each operand and an output term, then
 * resolves those labels against concrete input ranks. parse strips whitespace, splits on '->' and
 * on commas, checks the term count and the output letters, and builds the implicit output when
 * there is no arrow. resolve later replaces each '...' with numbered labels from
 * firstEllipsisLabel upward, so that broadcast dimensions line up from the right. Errors are
 * std::invalid_argument messages written to follow the equation text.
 */
#include "Platform/ONNX/Detail/EinsumEquation.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

namespace onnxgraph {

namespace {

// Only ASCII letters are axis labels, so every letter label is a code below 128, which keeps the
// 128-entry tables in parse in range.
bool isLabel(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Letters become their character codes, in order and with repeats kept, and "..." becomes the
// ellipsis sentinel. An empty text yields an empty term, which is a scalar operand. `what` names
// the term in error messages.
EinsumTerm parseTerm(const std::string& text, const std::string& what) {
    EinsumTerm term;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (isLabel(c)) {
            term.labels.push_back(static_cast<unsigned char>(c));
            ++i;
        } else if (text.compare(i, 3, "...") == 0) {
            if (term.hasEllipsis()) throw std::invalid_argument(what + " has '...' twice");
            term.labels.push_back(EinsumTerm::ellipsis);
            i += 3;
        } else {
            throw std::invalid_argument(what + " has '" + std::string(1, c) +
                                        "', which is neither an axis letter nor part of '...'");
        }
    }
    return term;
}

}  // namespace

bool EinsumTerm::hasEllipsis() const { return std::find(labels.begin(), labels.end(), ellipsis) != labels.end(); }

// Counts letter labels with repeats, so "ii..." has 2.
size_t EinsumTerm::letterCount() const { return labels.size() - (hasEllipsis() ? 1 : 0); }

EinsumEquation EinsumEquation::parse(const std::string& text, size_t operandCount) {
    EinsumEquation equation;
    equation.text_ = text;
    std::string compact;
    // Whitespace is dropped before any parsing, so "ij, jk -> ik" parses like "ij,jk->ik".
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) compact += c;
    const size_t arrow = compact.find("->");
    if (arrow != std::string::npos && compact.find("->", arrow + 2) != std::string::npos)
        throw std::invalid_argument("has more than one '->'");
    const std::string inputs = compact.substr(0, arrow);
    size_t start = 0;
    for (;;) {
        const size_t comma = inputs.find(',', start);
        const std::string what = "term " + std::to_string(equation.operands_.size() + 1);
        // When no comma remains, comma is npos and the length wraps so that substr takes the rest.
        // An input such as "ij,,k" yields an empty middle term.
        equation.operands_.push_back(parseTerm(inputs.substr(start, comma - start), what));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (equation.operands_.size() != operandCount)
        throw std::invalid_argument("has " + std::to_string(equation.operands_.size()) + " input terms for " +
                                    std::to_string(operandCount) + " inputs");
    // uses counts each letter across all terms, including repeats within one term, so "ii" counts
    // i twice.
    std::array<int, 128> uses{};
    bool anyEllipsis = false;
    for (const auto& term : equation.operands_) {
        anyEllipsis = anyEllipsis || term.hasEllipsis();
        for (int label : term.labels)
            if (label != EinsumTerm::ellipsis) ++uses[static_cast<size_t>(label)];
    }
    // The implicit output is '...' first, then each letter used exactly once, in ascending
    // character code (uppercase before lowercase). Example: "ij,jk" gives i=1, j=2, k=1, so the
    // output is "ik"; "ii" gives an empty output, a trace.
    if (arrow == std::string::npos) {
        if (anyEllipsis) equation.output_.labels.push_back(EinsumTerm::ellipsis);
        for (int label = 0; label < 128; ++label)
            if (uses[static_cast<size_t>(label)] == 1) equation.output_.labels.push_back(label);
        return equation;
    }
    equation.output_ = parseTerm(compact.substr(arrow + 2), "the output");
    std::array<bool, 128> seen{};
    // An explicit output may name each letter only once, and only letters that some input has;
    // letters it omits are summed later.
    for (int label : equation.output_.labels) {
        if (label == EinsumTerm::ellipsis) continue;
        const auto index = static_cast<size_t>(label);
        if (seen[index]) throw std::invalid_argument("names output axis " + describeLabel(label) + " twice");
        if (uses[index] == 0)
            throw std::invalid_argument("has output axis " + describeLabel(label) + ", which no input has");
        seen[index] = true;
    }
    return equation;
}

EinsumEquation::Axes EinsumEquation::resolve(const std::vector<Shape>& shapes) const {
    // ellipsisRanks[i] is how many dimensions operand i's '...' covers, or zero when it has no
    // '...'.
    std::vector<size_t> ellipsisRanks;
    size_t widest = 0;
    for (size_t i = 0; i < operands_.size(); ++i) {
        const EinsumTerm& term = operands_[i];
        const size_t rank = shapes[i].size(), letters = term.letterCount();
        // Precondition: shapes has one entry per operand. With '...' the rank must be at least the
        // letter count, and without it the two must be equal. Example: "i...j" on rank 4 means
        // '...' covers 2 dimensions.
        if (term.hasEllipsis() ? rank < letters : rank != letters)
            throw std::invalid_argument("gives input " + std::to_string(i) + " " + std::to_string(letters) +
                                        " axis labels" + (term.hasEllipsis() ? " and '...'" : "") +
                                        ", but it has rank " + std::to_string(rank));
        ellipsisRanks.push_back(rank - letters);
        widest = std::max(widest, rank - letters);
    }
    auto expand = [&](const EinsumTerm& term, size_t ellipsisRank) {
        std::vector<int> labels;
        for (int label : term.labels) {
            if (label != EinsumTerm::ellipsis) {
                labels.push_back(label);
                continue;
            }
            // The labels are right-aligned. With widest 3 and an operand whose '...' covers 1,
            // that operand gets only firstEllipsisLabel+2, the same label the widest operand gives
            // its last '...' dimension.
            for (size_t d = widest - ellipsisRank; d < widest; ++d)
                labels.push_back(firstEllipsisLabel + static_cast<int>(d));
        }
        return labels;
    };
    Axes axes;
    for (size_t i = 0; i < operands_.size(); ++i) axes.operands.push_back(expand(operands_[i], ellipsisRanks[i]));
    // Every '...' dimension must reach the output, where '...' expands to all widest labels.
    if (widest > 0 && !output_.hasEllipsis())
        throw std::invalid_argument("has no '...' in its output for the " + std::to_string(widest) +
                                    " dimensions '...' stands for in the inputs");
    axes.output = expand(output_, widest);
    return axes;
}

// Labels at or above firstEllipsisLabel come from resolve; all others are letter codes.
std::string EinsumEquation::describeLabel(int label) {
    if (label >= firstEllipsisLabel) return "a dimension of '...'";
    return "'" + std::string(1, static_cast<char>(label)) + "'";
}

}  // namespace onnxgraph
