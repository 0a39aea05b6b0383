/*
 * Wires the spotter's public calls together. The constructor refuses a model pair that lacks
 * either model. spotKeywordsWithLogProbs builds the matrix, in one model pass or in chunks when
 * the audio is longer than maxModelSamples_. spotKeywordsFromLogProbs takes a ready-made matrix
 * instead. Both hand the matrix to spotTerms, which runs CtcDPAlgorithm once per term with a floor
 * from detectionFloor. ctcWordSpotConstrained scores one term inside a frame window from the full
 * DP table.
 */
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.h"

#include "Platform/UnicodeText.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcLogProbs.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace vokaline {

namespace {

// The detection floor of a term of `tokenCount` tokens.
float detectionFloor(std::optional<float> minScore, size_t tokenCount) {
    // Without minScore the default floor is used as it is, with no per-token relaxation.
    if (!minScore) return ContextBiasingConstants::defaultMinSpotterScore;
    // Only tokens beyond the baseline relax the floor. At or below the baseline the floor is
    // minScore itself. Two tokens past the baseline give minScore - 2 ×
    // thresholdRelaxationPerToken.
    const int64_t beyondBaseline = std::max<int64_t>(
        0, static_cast<int64_t>(tokenCount) - ContextBiasingConstants::baselineTokenCountForThreshold);
    return *minScore - ContextBiasingConstants::thresholdRelaxationPerToken * static_cast<float>(beyondBaseline);
}

// The ids a term is spotted by: its CTC ids when it has them (even none),
// else its other ids; none when it has neither.
const std::vector<int64_t>* spottingTokens(const CustomVocabularyTerm& term) {
    // A present but empty ctcTokenIds is returned, not passed over in favour of tokenIds, so
    // spotTerms then skips the term.
    if (term.ctcTokenIds()) return &*term.ctcTokenIds();
    if (term.tokenIds()) return &*term.tokenIds();
    return nullptr;
}

}  // namespace

// Temperature and blank bias come from the shared constants, not from the member defaults.
CtcKeywordSpotter::CtcKeywordSpotter(CtcModels models, int64_t blankId)
    : models_(std::move(models)),
      blankId_(blankId),
      temperature_(ContextBiasingConstants::ctcTemperature),
      blankBias_(ContextBiasingConstants::blankBias) {
    if (!models_.melSpectrogram || !models_.encoder)
        throw std::invalid_argument("CtcKeywordSpotter needs both the MelSpectrogram and the AudioEncoder model");
}

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywordsWithLogProbs(
    std::span<const float> audioSamples, const CustomVocabularyContext& customVocabulary,
    std::optional<float> minScore) const {
    if (audioSamples.empty()) return {};
    // Audio exactly maxModelSamples_ long still takes one pass; only longer audio is chunked.
    CtcLogProbResult computed = static_cast<int64_t>(audioSamples.size()) > maxModelSamples_
                                    ? computeLogProbsChunked(audioSamples)
                                    : computeWithStagedModels(audioSamples);
    if (computed.logProbs.empty()) return {};
    SpotKeywordsResult result;
    // Terms are spotted before the matrix is moved into the result.
    result.detections = spotTerms(computed.logProbs, computed.frameDuration, customVocabulary, minScore);
    result.logProbs = std::move(computed.logProbs);
    result.frameDuration = computed.frameDuration;
    result.totalFrames = computed.totalFrames;
    return result;
}

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywordsFromLogProbs(
    std::vector<std::vector<float>> logProbs, double frameDuration, const CustomVocabularyContext& customVocabulary,
    std::optional<float> minScore) const {
    if (logProbs.empty()) return {};
    SpotKeywordsResult result;
    result.detections = spotTerms(logProbs, frameDuration, customVocabulary, minScore);
    // totalFrames is read before the move empties logProbs.
    result.totalFrames = static_cast<int64_t>(logProbs.size());
    result.logProbs = std::move(logProbs);
    result.frameDuration = frameDuration;
    return result;
}

std::vector<CtcKeywordSpotter::KeywordDetection> CtcKeywordSpotter::spotTerms(
    const std::vector<std::vector<float>>& logProbs, double frameDuration,
    const CustomVocabularyContext& customVocabulary, std::optional<float> minScore) const {
    const auto totalFrames = static_cast<int64_t>(logProbs.size());
    std::vector<KeywordDetection> detections;
    for (const CustomVocabularyTerm& term : customVocabulary.terms) {
        if (static_cast<int64_t>(platform::characterCount(term.text())) < customVocabulary.minTermLength) continue;
        const std::vector<int64_t>* tokens = spottingTokens(term);
        if (!tokens || tokens->empty()) continue;
        const auto found =
            CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, *tokens, detectionFloor(minScore, tokens->size()),
                                                /*mergeOverlap=*/true, blankId_);
        for (const auto& detection : found)
            detections.push_back({term, detection.score, totalFrames, detection.startFrame, detection.endFrame,
                                  frameDuration * static_cast<double>(detection.startFrame),
                                  frameDuration * static_cast<double>(detection.endFrame)});
    }
    return detections;
}

CtcKeywordSpotter::ConstrainedScore CtcKeywordSpotter::ctcWordSpotConstrained(
    const std::vector<std::vector<float>>& logProbs, const std::vector<int64_t>& keywordTokens,
    int64_t searchStartFrame, int64_t searchEndFrame) const {
    const int64_t start = std::max<int64_t>(searchStartFrame, 0);
    const int64_t end = std::min<int64_t>(searchEndFrame, static_cast<int64_t>(logProbs.size()));
    const auto n = static_cast<int64_t>(keywordTokens.size());
    if (n == 0 || end <= start || end - start < n) return {-std::numeric_limits<float>::infinity(), start, start};

    // The window's rows are renumbered from 0, so the returned frames are shifted back by start at
    // the end.
    const std::span<const std::vector<float>> window(logProbs.data() + start, static_cast<size_t>(end - start));
    const CtcDPAlgorithm::DPTable table = CtcDPAlgorithm::fillDPTable(window, keywordTokens, blankId_);
    // Starting at -FLT_MAX with a strict comparison means unreachable rows never win, and ties
    // keep the earliest row. When no row is reachable, bestRow stays 0, whose backtrack and
    // lastMatch cells are 0, so both frames land at start.
    float best = -std::numeric_limits<float>::max();
    int64_t bestRow = 0;
    for (int64_t row = n; row <= end - start; ++row)
        if (table.dp(row, n) > best) {
            best = table.dp(row, n);
            bestRow = row;
        }
    const int64_t count = CtcDPAlgorithm::nonWildcardCount(keywordTokens);
    // With no non-wildcard tokens the score is left undivided.
    const float score = count > 0 ? best / static_cast<float>(count) : best;
    return {score, start + table.backtrack(bestRow, n), start + table.lastMatch(bestRow, n)};
}

std::vector<std::vector<float>> CtcKeywordSpotter::applyLogSoftmax(const std::vector<std::vector<float>>& rawLogits,
                                                                   int64_t blankId, float temperature,
                                                                   float blankBias) {
    // Works on a copy, row by row: log-softmax first, then the blank bias.
    std::vector<std::vector<float>> logProbs = rawLogits;
    for (std::vector<float>& frame : logProbs) {
        ctcLogSoftmax(frame, temperature);
        applyCtcBlankBias(frame, blankId, blankBias);
    }
    return logProbs;
}

}  // namespace vokaline
