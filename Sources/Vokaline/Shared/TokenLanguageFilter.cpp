/*
 * Decides which script text belongs to by Unicode code-point ranges, and uses that to pick the
 * best of a decoder's top-K candidates that is written in a preferred script. filterTopK looks
 * each id up in the vocabulary, strips the boundary marks, keeps the highest logit among matching
 * pieces, and then computes that entry's softmax probability over all the top-K logits, not only
 * over the matching ones.
 */
#include "Vokaline/Shared/TokenLanguageFilter.h"

#include "Vokaline/Shared/PieceText.h"

#include <algorithm>
#include <cmath>
#include <unicode/umachine.h>

namespace vokaline {

namespace {

bool inRange(UChar32 scalar, UChar32 low, UChar32 high) { return scalar >= low && scalar <= high; }

// ASCII space, digits and punctuation: the shared part of the Cyrillic and Greek ranges.
bool isAsciiWithoutLetters(UChar32 scalar) {
    // These three ranges are ASCII minus the letters A–Z (0x41–0x5A) and a–z (0x61–0x7A).
    return inRange(scalar, 0x20, 0x40) || inRange(scalar, 0x5B, 0x60) || inRange(scalar, 0x7B, 0x7F);
}

bool scalarMatches(UChar32 scalar, Script script) {
    switch (script) {
        case Script::latin:
            // Latin includes the combining marks 0x300–0x36F, which Greek's 0x300–0x3FF also
            // covers, so a lone combining accent matches both scripts.
            return inRange(scalar, 0x20, 0x7F) || inRange(scalar, 0xA0, 0x24F) || inRange(scalar, 0x300, 0x36F) ||
                   inRange(scalar, 0x1E00, 0x1EFF);
        case Script::cyrillic: return isAsciiWithoutLetters(scalar) || inRange(scalar, 0x400, 0x4FF);
        case Script::greek:
            return isAsciiWithoutLetters(scalar) || inRange(scalar, 0x300, 0x3FF) || inRange(scalar, 0x1F00, 0x1FFF);
    }
    // Reached only for a value outside the enum's cases.
    return false;
}

}  // namespace

bool matchesScript(std::string_view text, Script script) {
    return everyScalar(text, [script](char32_t scalar) { return scalarMatches(static_cast<UChar32>(scalar), script); });
}

bool pieceMatchesScript(std::string_view piece, Script script) {
    return matchesScript(removingWordBoundaries(piece), script);
}

namespace TokenLanguageFilter {

std::optional<Candidate> filterTopK(std::span<const int> topKIds, std::span<const float> topKLogits,
                                    const Vocabulary& vocabulary, Script preferredScript) {
    const size_t count = std::min(topKIds.size(), topKLogits.size());
    if (count == 0) return std::nullopt;
    std::optional<size_t> best;
    for (size_t position = 0; position < count; ++position) {
        const auto piece = vocabulary.find(topKIds[position]);
        // Ids that the vocabulary lacks are skipped like non-matching pieces.
        if (piece == vocabulary.end() || !pieceMatchesScript(piece->second, preferredScript)) continue;
        // The strict comparison keeps the earliest entry on ties.
        if (!best || topKLogits[position] > topKLogits[*best]) best = position;
    }
    if (!best) return std::nullopt;

    const auto logits = topKLogits.first(count);
    // Subtracting the maximum keeps exp from overflowing; with logits 2 and 1 and the best at 2,
    // the probability is 1 / (1 + e^-1) ≈ 0.731.
    const float maximum = *std::max_element(logits.begin(), logits.end());
    float probability = 0;
    if (std::isfinite(maximum)) {
        float sum = 0;
        for (float logit : logits) sum += std::exp(logit - maximum);
        if (sum > 0) probability = std::exp(topKLogits[*best] - maximum) / sum;
        // A comparison with NaN is false, so a NaN probability becomes 0.
        probability = probability > 0 ? std::min(probability, 1.0f) : 0.0f;  // NaN too
    }
    // When the maximum is infinite or NaN, the candidate is still returned, with probability 0.
    return Candidate{topKIds[*best], probability};
}

}  // namespace TokenLanguageFilter

}  // namespace vokaline
