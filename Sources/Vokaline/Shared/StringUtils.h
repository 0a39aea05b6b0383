#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vokaline {

// Text helpers of context biasing. Never instantiated.
struct StringUtils {
    StringUtils() = delete;

    // The least number of single-character insertions, deletions and
    // substitutions (each costing 1) that turn one text into the other.
    // Characters are user-perceived characters ("\r\n" is one), compared by
    // canonical equivalence (a precomposed "é" equals "e" + U+0301) and case-
    // sensitively. Never fails.
    static int64_t levenshteinDistance(std::string_view first, std::string_view second);
    // The text with ASCII letters in lower case; other bytes are left as they are.
    static std::string asciiLowercased(std::string text);
    // One number through a printf format ("%.2f"); at most 63 characters.
    static std::string formatted(const char* format, double value);

    // The same over any two lists of comparable elements.
    template <class Element>
    static int64_t levenshteinDistance(const std::vector<Element>& first, const std::vector<Element>& second) {
        return editDistance(first, second);
    }

private:
    // The edit distance of two indexable sequences (size() and operator[] with ==).
    template <class First, class Second>
    static int64_t editDistance(const First& first, const Second& second);
};

template <class First, class Second>
int64_t StringUtils::editDistance(const First& first, const Second& second) {
    const size_t m = first.size();
    const size_t n = second.size();
    if (m == 0) return static_cast<int64_t>(n);
    if (n == 0) return static_cast<int64_t>(m);
    // Two rows of the (m + 1) × (n + 1) table; short inputs stay on the stack.
    constexpr size_t stackColumns = 64;
    int64_t stackRows[2 * stackColumns];
    std::vector<int64_t> heapRows;
    int64_t* previous = stackRows;
    if (n + 1 > stackColumns) {
        heapRows.resize(2 * (n + 1));
        previous = heapRows.data();
    }
    int64_t* current = previous + (n + 1);
    for (size_t j = 0; j <= n; ++j) previous[j] = static_cast<int64_t>(j);
    for (size_t i = 1; i <= m; ++i) {
        current[0] = static_cast<int64_t>(i);
        for (size_t j = 1; j <= n; ++j) {
            const int64_t substitution = previous[j - 1] + (first[i - 1] == second[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        std::swap(previous, current);
    }
    return previous[n];
}

}  // namespace vokaline
