#pragma once

#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/RescoringSpotter.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.h"

#include <memory>

namespace vokaline {

// The rescorer's view of the CTC keyword spotter. Both operations are the
// spotter's own pure ones (no model runs): the constrained score passes on
// unchanged, sentinels included (the spotter's −∞ and −FLT_MAX ÷ count are
// the ones RescoringSpotter documents), and each detection keeps its term,
// score and times.
class CtcRescoringSpotter final : public RescoringSpotter {
public:
    // `spotter` must not be null (std::invalid_argument otherwise).
    explicit CtcRescoringSpotter(std::shared_ptr<const CtcKeywordSpotter> spotter);

    const CtcKeywordSpotter& spotter() const { return *spotter_; }

    float ctcWordSpotConstrained(const CtcLogProbs& logProbs, const std::vector<int64_t>& keywordTokens,
                                 int64_t searchStartFrame, int64_t searchEndFrame) const override;

    std::vector<Detection> spotKeywordsFromLogProbs(const CtcLogProbs& logProbs, double frameDuration,
                                                    const CustomVocabularyContext& vocabulary,
                                                    float minScore) const override;

private:
    std::shared_ptr<const CtcKeywordSpotter> spotter_;
};

}  // namespace vokaline
