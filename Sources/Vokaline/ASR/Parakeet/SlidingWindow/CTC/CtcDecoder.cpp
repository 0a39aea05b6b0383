/*
 * Implements the greedy CTC decode and the helpers the beam search shares. bestIndex picks each
 * frame's winner, follow collapses repeats and drops blanks along that best path, and
 * decodeCtcTokenIds joins the known pieces into text. The matrix form reads rows through
 * CtcOutputRows instead of copying them.
 */
#include "Vokaline/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.h"

#include "Vokaline/ASR/Parakeet/SlidingWindow/CTC/CtcOutputRows.h"
#include "Vokaline/Shared/PieceText.h"

#include <cmath>
#include <limits>

namespace vokaline {

namespace {

// Appends a frame's best index to the path: blanks and repeats are dropped.
void follow(int64_t best, int64_t blankId, int64_t& previous, std::vector<int64_t>& ids) {
    // A blank between two equal tokens resets previous, so ids 5, blank, 5 give 5 5, while 5, 5
    // give a single 5.
    if (best != blankId && best != previous) ids.push_back(best);
    previous = best;
}

}  // namespace

int64_t bestIndex(const float* values, int64_t count) {
    float best = -std::numeric_limits<float>::infinity();
    int64_t index = 0;
    for (int64_t i = 0; i < count; ++i) {
        if (values[i] > best) {
            best = values[i];
            index = i;
        }
    }
    return index;
}

float logAddExp(float a, float b) {
    constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
    if (a == minusInfinity) return b;
    if (b == minusInfinity) return a;
    const float m = a > b ? a : b;
    // Factoring out the larger value keeps exp from overflowing: a = 0 and b = log 0.5 give 0 +
    // log(1 + 0.5) ≈ 0.405.
    return m + std::log(std::exp(a - m) + std::exp(b - m));
}

std::string decodeCtcTokenIds(const std::vector<int64_t>& ids, const Vocabulary& vocabulary) {
    std::string joined;
    for (const int64_t id : ids)
        if (const auto piece = vocabulary.find(id); piece != vocabulary.end()) joined += piece->second;
    return textFromJoinedPieces(joined);
}

std::string ctcGreedyDecode(const std::vector<std::vector<float>>& logProbs, const Vocabulary& vocabulary,
                            int64_t blankId) {
    std::vector<int64_t> ids;
    // −1 matches no token, so the first frame's best is never taken for a repeat.
    int64_t previous = -1;
    for (const auto& frame : logProbs)
        if (!frame.empty()) follow(bestIndex(frame.data(), static_cast<int64_t>(frame.size())), blankId, previous, ids);
    return decodeCtcTokenIds(ids, vocabulary);
}

std::string ctcGreedyDecode(const coreml::MLMultiArray& logProbs, const Vocabulary& vocabulary, int64_t blankId) {
    auto rows = CtcOutputRows::of(logProbs);
    if (!rows) return "";
    std::vector<int64_t> ids;
    int64_t previous = -1;
    for (int64_t frame = 0; frame < rows->frames(); ++frame)
        follow(bestIndex(rows->row(frame), rows->tokens()), blankId, previous, ids);
    return decodeCtcTokenIds(ids, vocabulary);
}

}  // namespace vokaline
