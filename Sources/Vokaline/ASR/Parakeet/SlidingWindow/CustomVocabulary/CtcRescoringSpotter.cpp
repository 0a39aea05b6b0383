#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/CtcRescoringSpotter.h"

#include <stdexcept>
#include <utility>

namespace vokaline {

CtcRescoringSpotter::CtcRescoringSpotter(std::shared_ptr<const CtcKeywordSpotter> spotter)
    : spotter_(std::move(spotter)) {
    if (!spotter_) throw std::invalid_argument("CtcRescoringSpotter needs a keyword spotter");
}

float CtcRescoringSpotter::ctcWordSpotConstrained(const CtcLogProbs& logProbs,
                                                  const std::vector<int64_t>& keywordTokens, int64_t searchStartFrame,
                                                  int64_t searchEndFrame) const {
    return spotter_->ctcWordSpotConstrained(logProbs, keywordTokens, searchStartFrame, searchEndFrame).score;
}

std::vector<RescoringSpotter::Detection> CtcRescoringSpotter::spotKeywordsFromLogProbs(
    const CtcLogProbs& logProbs, double frameDuration, const CustomVocabularyContext& vocabulary,
    float minScore) const {
    // The spotter takes the matrix by value and hands it back in its result;
    // the copy is the price of leaving its signature as it is.
    CtcKeywordSpotter::SpotKeywordsResult spotted =
        spotter_->spotKeywordsFromLogProbs(logProbs, frameDuration, vocabulary, minScore);
    std::vector<Detection> detections;
    detections.reserve(spotted.detections.size());
    for (CtcKeywordSpotter::KeywordDetection& found : spotted.detections)
        detections.push_back(Detection{std::move(found.term), found.score, found.startTime, found.endTime});
    return detections;
}

}  // namespace vokaline
