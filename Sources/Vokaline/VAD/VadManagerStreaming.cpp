// Streaming detection: speech-start and speech-end events, one piece at a time.
#include "Vokaline/VAD/Detail/SampleArithmetic.h"
#include "Vokaline/VAD/VadManager.h"

#include <algorithm>
#include <cmath>

namespace vokaline {

using vad_detail::narrowed;
using vad_detail::WideSamples;

namespace {

// Negative indices become 0; with returnSeconds the index is divided by 16000 and rounded to
// timeResolution decimals, e.g. 20480 at resolution 1 gives 1.28 and then 1.3.
VadStreamEvent event(VadStreamEvent::Kind kind, WideSamples index, bool returnSeconds, int timeResolution) {
    VadStreamEvent made{kind, narrowed(std::max<WideSamples>(index, 0)), std::nullopt};
    if (returnSeconds) {
        const double scale = std::pow(10.0, timeResolution);
        made.time = std::round(static_cast<double>(made.sampleIndex) / VadManager::sampleRate * scale) / scale;
    }
    return made;
}

}  // namespace

VadStreamResult VadManager::processStreamingChunk(std::span<const float> piece, const VadStreamState& state,
                                                  const VadSegmentationConfig& config, bool returnSeconds,
                                                  int timeResolution) {
    VadResult step = processChunk(piece, state.modelState);
    const float p = step.probability;
    // pieceLength is the piece as given, not the 4096 samples the model saw.
    const auto pieceLength = static_cast<WideSamples>(piece.size());
    const int64_t end = narrowed(WideSamples(state.processedSamples) + pieceLength);

    const float positive = config.positiveThreshold(config_.defaultThreshold);
    const float negative = config.effectiveNegativeThreshold(positive);
    const WideSamples pad = VadSegmentationConfig::samples(config.speechPadding());
    const int64_t minSilence = VadSegmentationConfig::samples(config.minSilenceDuration());

    // The result starts from the old flag and pause start, with the new model state and end; only
    // the branches below change them.
    VadStreamResult result{{std::move(step.outputState), state.triggered, state.tempEndSample, end}, std::nullopt, p};
    auto& next = result.state;
    if (p >= positive) {
        if (!next.triggered) {
            // The start is placed at the piece's first sample minus the padding: with 8192 samples
            // processed and a pad of 1600, it falls at 6592.
            result.event =
                event(VadStreamEvent::Kind::speechStart, state.processedSamples - pad, returnSeconds, timeResolution);
            next.triggered = true;
        }
        next.tempEndSample.reset();
    } else if (p >= negative) {
        // Between the thresholds nothing changes.
    } else if (next.triggered) {  // NaN counts as quiet
        // The first quiet piece records its own end as the pause start. With minSilence 4096,
        // quiet pieces ending at 12288 and 16384 give a pause of 4096, ending speech at the second
        // piece.
        const int64_t pauseStart = next.tempEndSample.value_or(end);
        if (WideSamples(end) - pauseStart >= minSilence) {
            result.event =
                event(VadStreamEvent::Kind::speechEnd, pauseStart + pad - pieceLength, returnSeconds, timeResolution);
            next.triggered = false;
            next.tempEndSample.reset();
        } else {
            next.tempEndSample = pauseStart;
        }
    }
    return result;
}

}  // namespace vokaline
