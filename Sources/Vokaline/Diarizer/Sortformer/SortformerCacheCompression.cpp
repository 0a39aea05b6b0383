/*
 * Scores, filters, boosts and picks cache frames for speaker-cache compression, over frame-major
 * tables where entry t × numSpeakers + s holds speaker s at frame t. logPredScores turns predicted
 * probabilities into log-ratio scores. disableLowScores sets unusable scores to −∞ using the same
 * predictions. boostTopKScores raises each speaker's best frames. topKIndices ranks all speakers'
 * frames together and returns the kept frame for each place. Every ranking goes through Entry and
 * ranksBefore, with NaN first mapped to −∞, because nth_element needs an ordering that NaN would
 * break.
 */
#include "Vokaline/Diarizer/Sortformer/SortformerCacheCompression.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vokaline::sortformer {

namespace {

constexpr float ln2 = 0.6931472f;
constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();

// A rankable candidate: the score, and a number that both breaks ties and locates the entry. The
// number is a frame in boostTopKScores and a speaker-major position in topKIndices.
struct Entry {
    float score;
    int64_t number;
};

// Whether `a` ranks before `b`: the higher score, then the lower number.
bool ranksBefore(const Entry& a, const Entry& b) {
    return a.score > b.score || (a.score == b.score && a.number < b.number);
}

// Moves the `limit` best entries (higher score first, lower number among equal
// scores) to the front, in no particular order. Scores must not be NaN.
void selectBest(std::vector<Entry>& entries, int64_t limit) {
    if (limit <= 0) return;
    // When limit reaches the size, every entry already counts as best and nothing moves. Otherwise
    // nth_element puts the limit-th best at limit − 1, with only better entries before it.
    // Example: scores 3, 5, 5, 1 with limit 2 leave the two 5s (numbers 1 and 2) in front.
    if (limit < static_cast<int64_t>(entries.size()))
        std::nth_element(entries.begin(), entries.begin() + (limit - 1), entries.end(), ranksBefore);
}

// A score that ranks: NaN, which no comparison orders, ranks as −∞.
float rankable(float score) { return std::isnan(score) ? negativeInfinity : score; }

}  // namespace

CompressionQuotas compressionQuotas(const SortformerConfig& config) {
    CompressionQuotas quotas;
    // The integer division happens before the subtraction. With the defaults, 188 / 4 = 47, less 3
    // silence rows, gives q = 44, so strongK = trunc(0.75 × 44) = 33, weakK = 66 and minPos = 22.
    quotas.q = static_cast<float>(config.spkcacheLen / config.numSpeakers - config.spkcacheSilFramesPerSpk);
    const auto truncated = [&](float rate) { return static_cast<int64_t>(std::trunc(rate * quotas.q)); };
    quotas.strongK = truncated(config.strongBoostRate);
    quotas.weakK = truncated(config.weakBoostRate);
    quotas.minPos = truncated(config.minPosScoresRate);
    return quotas;
}

std::vector<float> logPredScores(std::span<const float> preds, int64_t frameCount, int numSpeakers, float threshold) {
    const size_t count = static_cast<size_t>(frameCount * numSpeakers);
    std::vector<float> scores(count, 0.0f);
    std::vector<float> negatives(static_cast<size_t>(numSpeakers));
    const float highest = std::numeric_limits<float>::max();
    // Example with θ = 0.25 and a frame of p = 0.5, 0, 0, 0. The first speaker gets log 0.5 − log
    // 0.5 = 0 and the others log 0.25 − 0 ≈ −1.386. negativeSum is log 0.5 ≈ −0.693, which ln 2
    // cancels, so the scores stay 0 and −1.386.
    for (int64_t t = 0; t < frameCount; ++t) {
        float negativeSum = 0.0f;
        for (int s = 0; s < numSpeakers; ++s) {
            const size_t index = static_cast<size_t>(t * numSpeakers + s);
            // Predictions past the end of the span read as 0, so a short span scores as silence
            // instead of being read out of bounds.
            const float p = index < preds.size() ? preds[index] : 0.0f;
            const float a = std::log(std::min(std::max(p, threshold), highest));
            // Capping p at 1 − θ keeps log1p finite when p reaches 1, just as the lower clamp at θ
            // keeps log finite for p = 0.
            const float b = std::log1p(-std::min(std::max(p, 0.0f), 1.0f - threshold));
            scores[index] = a - b;
            negatives[static_cast<size_t>(s)] = b;
        }
        // The frame's sum needs every speaker's term, hence a second pass. Summing in speaker
        // order fixes the float rounding.
        for (int s = 0; s < numSpeakers; ++s) negativeSum += negatives[static_cast<size_t>(s)];
        for (int s = 0; s < numSpeakers; ++s) {
            float& score = scores[static_cast<size_t>(t * numSpeakers + s)];
            score = score + ln2 + negativeSum;
        }
    }
    return scores;
}

void disableLowScores(std::span<const float> preds, std::vector<float>& scores, int64_t frameCount, int numSpeakers,
                      int64_t minPosScores) {
    auto probability = [&](size_t index) { return index < preds.size() ? preds[index] : 0.0f; };
    std::vector<int64_t> positives(static_cast<size_t>(numSpeakers), 0);
    // All counts are finished before any score changes, because the counts must see the scores as
    // they came in.
    for (int64_t t = 0; t < frameCount; ++t) {
        for (int s = 0; s < numSpeakers; ++s) {
            const size_t index = static_cast<size_t>(t * numSpeakers + s);
            if (probability(index) > 0.5f && scores[index] > 0.0f) ++positives[static_cast<size_t>(s)];
        }
    }
    for (int64_t t = 0; t < frameCount; ++t) {
        for (int s = 0; s < numSpeakers; ++s) {
            const size_t index = static_cast<size_t>(t * numSpeakers + s);
            if (probability(index) <= 0.5f) {
                scores[index] = negativeInfinity;
            } else if (scores[index] <= 0.0f && positives[static_cast<size_t>(s)] >= minPosScores) {
                scores[index] = negativeInfinity;
            }
        }
    }
}

void boostTopKScores(std::vector<float>& scores, int64_t frameCount, int numSpeakers, int64_t k, float scaleFactor) {
    const int64_t limit = std::min(k, frameCount);
    std::vector<Entry> candidates;
    candidates.reserve(static_cast<size_t>(std::max<int64_t>(frameCount, 0)));
    for (int s = 0; s < numSpeakers; ++s) {
        candidates.clear();
        for (int64_t t = 0; t < frameCount; ++t) {
            const float score = rankable(scores[static_cast<size_t>(t * numSpeakers + s)]);
            // −∞ and NaN never enter the candidates. Example: scores 1, 3, −∞, 3, 2 with k = 2
            // boost frames 1 and 3 only; with fewer live frames than limit, chosen shrinks to
            // match.
            if (score != negativeInfinity) candidates.push_back({score, t});
        }
        selectBest(candidates, limit);
        const auto chosen = std::min<int64_t>(limit, static_cast<int64_t>(candidates.size()));
        for (int64_t i = 0; i < chosen; ++i)
            scores[static_cast<size_t>(candidates[static_cast<size_t>(i)].number * numSpeakers + s)] += scaleFactor;
    }
}

TopKIndices topKIndices(std::span<const float> scores, int64_t frameCount, int numSpeakers, int64_t k,
                        int64_t silenceFrames, int64_t maxIndex) {
    const int64_t count = int64_t{numSpeakers} * std::max<int64_t>(frameCount, 0);
    std::vector<Entry> candidates;
    candidates.reserve(static_cast<size_t>(count));
    for (int s = 0; s < numSpeakers; ++s) {
        for (int64_t t = 0; t < frameCount; ++t) {
            candidates.push_back(
                {rankable(scores[static_cast<size_t>(t * numSpeakers + s)]), int64_t{s} * frameCount + t});
        }
    }
    const int64_t chosen = std::min(count, std::max<int64_t>(k, 0));
    selectBest(candidates, chosen);
    // Every place starts as maxIndex, so places beyond the candidate count, or picks scored −∞,
    // stay disabled after sorting.
    std::vector<int64_t> numbers(static_cast<size_t>(std::max<int64_t>(k, 0)), maxIndex);
    for (int64_t place = 0; place < chosen; ++place) {
        const Entry& entry = candidates[static_cast<size_t>(place)];
        numbers[static_cast<size_t>(place)] = entry.score == negativeInfinity ? maxIndex : entry.number;
    }
    // Real numbers stay below maxIndex when the configuration passes validate. Sorting therefore
    // puts the placeholders last and orders the rest by speaker, then frame.
    std::sort(numbers.begin(), numbers.end());

    TopKIndices result;
    result.indices.resize(numbers.size(), 0);
    result.isDisabled.resize(numbers.size(), true);
    for (size_t j = 0; j < numbers.size(); ++j) {
        // Skipping placeholders also avoids the modulo when frameCount is 0, since every place
        // then holds maxIndex.
        if (numbers[j] == maxIndex) continue;
        const int64_t frame = numbers[j] % frameCount;
        // Example: frameCount 5, silenceFrames 1, numbers 1, 4, 7, maxIndex. This gives indices 1,
        // 0, 2, 0, with the second and fourth places disabled, because number 4 is frame 4 (a
        // silence slot) and number 7 is speaker 1's frame 2.
        if (frame >= frameCount - silenceFrames) continue;
        result.indices[j] = frame;
        result.isDisabled[j] = false;
    }
    return result;
}

}  // namespace vokaline::sortformer
