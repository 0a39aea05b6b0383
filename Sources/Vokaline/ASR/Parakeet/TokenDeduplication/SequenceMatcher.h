#pragma once

#include "Vokaline/ASR/Parakeet/TokenDeduplication/SequenceMatch.h"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

// Searches for runs that two token sequences share, under an equality predicate.
namespace vokaline::SequenceMatcher {

namespace detail {

template <class T, class Matcher>
bool runsEqual(std::span<const T> left, size_t leftStart, std::span<const T> right, size_t rightStart, size_t length,
               Matcher& matcher) {
    for (size_t offset = 0; offset < length; ++offset)
        if (!matcher(left[leftStart + offset], right[rightStart + offset])) return false;
    return true;
}

}  // namespace detail

// The longest L ≥ 2 (at most min(P, C, maxOverlap)) for which the last L
// previous elements equal the first L current ones.
template <class T, class Matcher>
std::optional<SequenceMatch> findSuffixPrefixMatch(std::span<const T> previous, std::span<const T> current,
                                                   size_t maxOverlap, Matcher matcher) {
    if (std::min(previous.size(), maxOverlap) <= 1 || std::min(current.size(), maxOverlap) <= 1) return std::nullopt;
    const size_t longest = std::min({previous.size(), current.size(), maxOverlap});
    for (size_t length = longest; length >= 2; --length) {
        const size_t leftStart = previous.size() - length;
        if (detail::runsEqual(previous, leftStart, current, 0, length, matcher))
            return SequenceMatch{leftStart, 0, length};
    }
    return std::nullopt;
}

// The longest run (2 ≤ L ≤ min(C, maxSearchLength)) that starts among the last
// maxSearchLength previous elements and among the first boundarySearchFrames
// current ones; then the earliest previous start, then the earliest current start.
template <class T, class Matcher>
std::optional<SequenceMatch> findBoundedSubstringMatch(std::span<const T> previous, std::span<const T> current,
                                                       size_t maxSearchLength, size_t boundarySearchFrames,
                                                       Matcher matcher) {
    const size_t p = previous.size();
    const size_t c = current.size();
    if (p <= 1 || c <= 1) return std::nullopt;
    const size_t longest = std::min(c, maxSearchLength);
    if (longest < 2) return std::nullopt;
    for (size_t length = longest; length >= 2; --length) {
        if (length > p) continue;
        const size_t firstLeft = p > maxSearchLength ? p - maxSearchLength : 0;
        const size_t rightEnd = std::min(c - length + 1, boundarySearchFrames);
        for (size_t j = firstLeft; j + length <= p; ++j)
            for (size_t k = 0; k < rightEnd; ++k)
                if (detail::runsEqual(previous, j, current, k, length, matcher)) return SequenceMatch{j, k, length};
    }
    return std::nullopt;
}

// A longest common subsequence of two non-empty sequences, as runs of length 1
// with both indices ascending.
template <class T, class Matcher>
std::vector<SequenceMatch> findLongestCommonSubsequence(std::span<const T> left, std::span<const T> right,
                                                        Matcher matcher) {
    const size_t n = left.size();
    const size_t m = right.size();
    std::vector<size_t> table((n + 1) * (m + 1), 0);
    const auto at = [&](size_t i, size_t j) -> size_t& { return table[i * (m + 1) + j]; };
    for (size_t i = 1; i <= n; ++i)
        for (size_t j = 1; j <= m; ++j)
            at(i, j) = matcher(left[i - 1], right[j - 1]) ? at(i - 1, j - 1) + 1 : std::max(at(i - 1, j), at(i, j - 1));
    std::vector<SequenceMatch> matches;
    size_t i = n, j = m;
    while (i > 0 && j > 0) {
        if (matcher(left[i - 1], right[j - 1])) {
            matches.push_back({i - 1, j - 1, 1});
            --i;
            --j;
        } else if (at(i - 1, j) > at(i, j - 1)) {
            --i;
        } else {
            --j;
        }
    }
    std::reverse(matches.begin(), matches.end());
    return matches;
}

}  // namespace vokaline::SequenceMatcher
