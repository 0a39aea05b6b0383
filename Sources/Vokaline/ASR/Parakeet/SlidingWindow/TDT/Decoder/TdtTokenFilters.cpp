/*
 * Post-processes the token the joint network chose, using its top-K candidates. clampedScore turns
 * any probability into a confidence in [0, 1]. tokenLanguageFilter swaps a token whose vocabulary
 * piece is in the wrong script for a candidate that TokenLanguageFilter picks from the top-K.
 * applyEnglishBlocklist swaps a token on a fixed id list for the best Latin, non-blank, unlisted
 * top-K entry and rescores it by softmax. Both write label and score through references and leave
 * them unchanged when no candidate qualifies.
 */
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtTokenFilters.h"

#include "Vokaline/Shared/PieceText.h"
#include "Vokaline/Shared/TokenLanguageFilter.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vokaline::TdtTokenFilters {

namespace {

// Searched linearly by isEnglishBlocklisted; the order of the ids carries no meaning.
constexpr std::array<int, 44> englishBlocklist = {506,  1502, 575,  1976, 2530, 1180, 3247, 1868, 1050, 7603, 1974,
                                                  5831, 1647, 3109, 924,  4020, 4250, 1714, 4908, 4223, 6167, 2783,
                                                  4396, 3357, 4611, 3470, 6843, 4333, 4980, 1491, 3592, 2681, 1960,
                                                  547,  2336, 750,  1842, 3285, 3629, 1103, 4384, 1535, 4421, 5726};

}  // namespace

// NaN and infinities give 0; e.g. 1.3 becomes 1, -0.2 becomes 0, and 0.7 stays 0.7.
float clampedScore(float probability) {
    if (!std::isfinite(probability)) return 0;
    const float score = std::min(probability, 1.0f);
    return score < 0 ? 0 : score;
}

void tokenLanguageFilter(int& label, float& score, const std::optional<std::vector<int>>& topKIds,
                         const std::optional<std::vector<float>>& topKLogits, const std::optional<Language>& language,
                         const Vocabulary* vocabulary, int blankId) {
    // Blank is never replaced, and any missing or empty input turns the filter off instead of
    // failing.
    if (label == blankId || !language || vocabulary == nullptr || !topKIds || !topKLogits || topKIds->empty() ||
        vocabulary->empty())
        return;
    const auto piece = vocabulary->find(label);
    // A label absent from the vocabulary is kept as it is.
    if (piece == vocabulary->end()) return;
    const Script wanted = script(*language);
    if (pieceMatchesScript(piece->second, wanted)) return;  // an empty piece matches too
    // When no top-K candidate passes the script filter, the original label and score stand.
    if (const auto candidate = TokenLanguageFilter::filterTopK(*topKIds, *topKLogits, *vocabulary, wanted)) {
        label = candidate->tokenId;
        score = clampedScore(candidate->probability);
    }
}

bool isEnglishBlocklisted(int token) {
    return std::find(englishBlocklist.begin(), englishBlocklist.end(), token) != englishBlocklist.end();
}

void applyEnglishBlocklist(int& label, float& score, const std::vector<int>& topKIds,
                           const std::vector<float>& topKLogits, const Vocabulary& vocabulary, int blankId) {
    const size_t count = std::min(topKIds.size(), topKLogits.size());
    // Candidates are scanned only over the shorter of the two lists, so unequal lengths never
    // index past either one.
    if (label == blankId || !isEnglishBlocklisted(label) || count == 0) return;
    std::optional<size_t> best;
    for (size_t position = 0; position < count; ++position) {
        const int id = topKIds[position];
        if (id == blankId || isEnglishBlocklisted(id)) continue;
        const auto piece = vocabulary.find(id);
        if (piece == vocabulary.end() || !pieceMatchesScript(piece->second, Script::latin)) continue;
        // Strict comparison keeps the earliest entry when logits tie.
        if (!best || topKLogits[position] > topKLogits[*best]) best = position;
    }
    if (!best) return;
    // The softmax normaliser spans the whole logit list, not just the eligible entries;
    // subtracting the maximum keeps exp from overflowing. E.g. logits [2, 1, 0] with the best at
    // position 1 give terms 1, 0.368 and 0.135, a sum of 1.503, and a score of 0.368 / 1.503 ≈
    // 0.245.
    const float maximum = *std::max_element(topKLogits.begin(), topKLogits.end());
    float sum = 0;
    for (float logit : topKLogits) sum += std::exp(logit - maximum);
    label = topKIds[*best];
    // A non-finite maximum or sum gives no usable probability: 0, as an empty sum does.
    score = sum > 0 ? clampedScore(std::exp(topKLogits[*best] - maximum) / sum) : 0;
}

}  // namespace vokaline::TdtTokenFilters
