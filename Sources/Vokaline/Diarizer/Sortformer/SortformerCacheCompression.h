#pragma once

#include "Vokaline/Diarizer/Sortformer/SortformerConfig.h"

#include <cstdint>
#include <span>
#include <vector>

namespace vokaline::sortformer {

// Steps of the speaker-cache compression, over frame-major score tables of
// numSpeakers values per frame. Exposed for the state updater and its tests.

// Frames each speaker may keep (spkcacheLen ÷ numSpeakers less its silence
// rows) and the boost and positive-score counts derived from it, each product
// taken in float and truncated.
struct CompressionQuotas {
    float q = 0;
    int64_t strongK = 0;
    int64_t weakK = 0;
    int64_t minPos = 0;
};
CompressionQuotas compressionQuotas(const SortformerConfig& config);

// log(clip(p, θ, max)) − log1p(−clip(p, 0, 1 − θ)) + ln 2 + the frame's sum of
// the second terms, summed in speaker order.
std::vector<float> logPredScores(std::span<const float> preds, int64_t frameCount, int numSpeakers, float threshold);

// Scores of p ≤ 0.5 become −∞; so do scores ≤ 0 of a speaker with at least
// minPosScores frames of p > 0.5 and a positive score.
void disableLowScores(std::span<const float> preds, std::vector<float>& scores, int64_t frameCount, int numSpeakers,
                      int64_t minPosScores);

// Adds scaleFactor to each speaker's min(k, frameCount) best scores that are
// not −∞ (nor NaN); among equal scores the earlier frame is chosen.
void boostTopKScores(std::vector<float>& scores, int64_t frameCount, int numSpeakers, int64_t k, float scaleFactor);

struct TopKIndices {
    std::vector<int64_t> indices;  // frame per chosen place, 0 where disabled
    std::vector<bool> isDisabled;
};

// The k best candidates read speaker-major (c = s × frameCount + t), lower
// numbers winning ties, sorted ascending; −∞ (and NaN) picks, unfilled places
// and the last silenceFrames frames (silence slots) are disabled.
TopKIndices topKIndices(std::span<const float> scores, int64_t frameCount, int numSpeakers, int64_t k,
                        int64_t silenceFrames, int64_t maxIndex);

}  // namespace vokaline::sortformer
