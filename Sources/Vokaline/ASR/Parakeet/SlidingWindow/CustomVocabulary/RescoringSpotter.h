#pragma once

#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"

#include <cstdint>
#include <vector>

namespace vokaline {

// CTC log-probabilities of a stretch of audio: one row per frame, one natural
// logarithm per class of the CTC vocabulary.
using CtcLogProbs = std::vector<std::vector<float>>;

// What vocabulary rescoring asks of the CTC keyword spotter: the constrained
// score of one token list inside a window of frames, and the terms of a
// vocabulary heard anywhere in a matrix. Implementations are immutable and
// pure (no model runs); the rescorer shares one between its copies.
class RescoringSpotter {
public:
    // One term heard in the matrix: its alignment score and its time span in
    // seconds (frame index × frame duration).
    struct Detection {
        CustomVocabularyTerm term;
        float score = 0;
        double startTime = 0;
        double endTime = 0;
    };

    virtual ~RescoringSpotter() = default;

    // The best alignment of the tokens that ends within frames [start, end)
    // (the end clipped to the frame count), as a mean log-probability per
    // token. Two sentinels: −∞ for no tokens, an empty window or a window with
    // fewer frames than tokens; the finite −FLT_MAX ÷ token count for a window
    // in which the tokens cannot be aligned. Callers compare both as they are.
    virtual float ctcWordSpotConstrained(const CtcLogProbs& logProbs, const std::vector<int64_t>& keywordTokens,
                                         int64_t searchStartFrame, int64_t searchEndFrame) const = 0;

    // Every term of the vocabulary with at least `minTermLength` characters
    // and CTC tokens, where its score reaches `minScore` (lowered by one for
    // each token beyond the third); overlapping hits of one term merged.
    virtual std::vector<Detection> spotKeywordsFromLogProbs(const CtcLogProbs& logProbs, double frameDuration,
                                                            const CustomVocabularyContext& vocabulary,
                                                            float minScore) const = 0;
};

}  // namespace vokaline
