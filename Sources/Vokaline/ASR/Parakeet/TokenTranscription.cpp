/*
 * Turns decoded token ids into what a result carries: text joined through the vocabulary,
 * per-token timings from encoder frame indices, and a mean confidence. Each timing call rereads
 * the emission delay from the environment and shifts every frame back by it before converting to
 * seconds.
 */
#include "Vokaline/ASR/Parakeet/TokenTranscription.h"

#include "Vokaline/Shared/ASRConstants.h"
#include "Vokaline/Shared/DecimalInteger.h"
#include "Vokaline/Shared/PieceText.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>

namespace vokaline {

namespace {

// The delay in frames: the variable's decimal integer, else 1.
int64_t emissionDelayFrames() {
    const char* value = std::getenv(emissionDelayVariable);
    if (value == nullptr) return 1;
    // A value that is set but does not parse also falls back to 1.
    return parseDecimalInteger(value).value_or(1);
}

// max(frame − delay, 0) in seconds, without overflowing for any 64-bit delay.
double delayedFrameSeconds(int frame, int64_t delay) {
    // Exact for any int frame and int64 delay: frame 10 with delay 1 gives 9 frames, and a
    // negative delay moves tokens later.
    const __int128 shifted = static_cast<__int128>(frame) - delay;
    if (shifted <= 0) return 0;
    return static_cast<double>(shifted) * ASRConstants::secondsPerEncoderFrame;
}

}  // namespace

std::string convertTokensToText(const Vocabulary& vocabulary, std::span<const int> tokenIds) {
    if (tokenIds.empty()) return {};
    std::string joined;
    for (int id : tokenIds) {
        const auto piece = vocabulary.find(id);
        if (piece != vocabulary.end()) joined += piece->second;
    }
    return textFromJoinedPieces(joined);
}

std::vector<TokenTiming> createTokenTimings(const Vocabulary& vocabulary, std::span<const int> tokenIds,
                                            std::span<const int> timestamps, std::span<const float> confidences,
                                            std::span<const int> tokenDurations) {
    const size_t count = tokenIds.size();
    if (count == 0 || timestamps.size() != count || confidences.size() != count) return {};
    const bool durationsKnown = !tokenDurations.empty();
    // A non-empty duration list shorter than the ids limits how many tokens get timings.
    const size_t entries = durationsKnown ? std::min(count, tokenDurations.size()) : count;

    std::vector<size_t> order(entries);
    std::iota(order.begin(), order.end(), size_t{0});
    // Sorting indices keeps each token with its own timestamp, confidence and duration, and tokens
    // with equal timestamps keep their emission order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return timestamps[a] < timestamps[b]; });

    const int64_t delay = emissionDelayFrames();
    constexpr double frameSeconds = ASRConstants::secondsPerEncoderFrame;
    std::vector<TokenTiming> timings;
    timings.reserve(entries);
    for (size_t rank = 0; rank < entries; ++rank) {
        const size_t i = order[rank];
        const double start = delayedFrameSeconds(timestamps[i], delay);
        const int duration = durationsKnown ? tokenDurations[i] : 0;
        double end;
        // A duration of 2 frames ends the token two frames after its start. Without a positive
        // duration, a token ends at the next sorted token's delayed start, but at least one frame
        // after its own, and the last token lasts one frame.
        if (durationsKnown && duration > 0)
            end = start + std::max(duration * frameSeconds, frameSeconds);
        else if (rank + 1 < entries)
            end = std::max(delayedFrameSeconds(timestamps[order[rank + 1]], delay), start + frameSeconds);
        else
            end = start + frameSeconds;
        end = std::max(end, start + 0.001);

        const auto piece = vocabulary.find(tokenIds[i]);
        // Unknown ids still get a timing, named from the id, whereas convertTokensToText skips
        // them.
        std::string text =
            piece != vocabulary.end() ? replacingWordBoundaries(piece->second) : "token_" + std::to_string(tokenIds[i]);
        timings.push_back({std::move(text), tokenIds[i], start, end, confidences[i]});
    }
    return timings;
}

float calculateConfidence(int tokenCount, bool isEmpty, std::span<const float> tokenConfidences,
                          const AppLogger& logger) {
    if (isEmpty) return ASRConstants::minConfidence;
    if (tokenConfidences.empty() || tokenConfidences.size() != static_cast<size_t>(tokenCount)) {
        logger.warning("Expected token confidences but got none - this should not happen");
        return 0.5f;
    }
    float sum = 0;
    for (float confidence : tokenConfidences) sum += confidence;
    // After the check above, tokenCount equals the list size; 0.9 and 0.7 average to 0.8, which is
    // inside the clamp.
    const float mean = sum / static_cast<float>(tokenCount);
    return std::max(std::min(mean, ASRConstants::maxConfidence), ASRConstants::minConfidence);
}

}  // namespace vokaline
