/*
 * Builds and checks the settings that turn per-frame speaker probabilities into segments. Presets
 * and the frames factory only copy values into the struct and never call validate(), so
 * out-of-range values pass until validate() runs. The seconds factory and the four seconds setters
 * convert durations into whole frame counts through framesFromSeconds, using the
 * frameDurationSeconds already stored, so the frame duration must be set before any of them runs.
 */
#include "Vokaline/Diarizer/DiarizerTimelineConfig.h"

#include "Platform/Audio/AudioFormat.h"
#include "Vokaline/Diarizer/DiarizerFrames.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace vokaline {

namespace {

// Throws std::invalid_argument with a message such as "numSpeakers must be at least 1, got 0";
// values equal to the bound pass.
void requireTimelineAtLeast(int64_t value, int64_t lowest, const char* field) {
    if (value < lowest) {
        throw std::invalid_argument(std::string(field) + " must be at least " + std::to_string(lowest) + ", got " +
                                    std::to_string(value));
    }
}

}  // namespace

// Every other field keeps its in-class default: thresholds 0.5, zero pads and minimums, sigmoid
// activity, all frames kept, segments stored.
DiarizerTimelineConfig DiarizerTimelineConfig::defaultPreset(int64_t numSpeakers, float frameDurationSeconds) {
    DiarizerTimelineConfig config;
    config.numSpeakers = numSpeakers;
    config.frameDurationSeconds = frameDurationSeconds;
    return config;
}

DiarizerTimelineConfig DiarizerTimelineConfig::sortformerDefault() { return defaultPreset(4, 0.08f); }

DiarizerTimelineConfig DiarizerTimelineConfig::withFrames(
    std::optional<int64_t> numSpeakers, std::optional<float> frameDurationSeconds, float onsetThreshold,
    float offsetThreshold, int64_t onsetPadFrames, int64_t offsetPadFrames, int64_t minFramesOn, int64_t minFramesOff,
    DiarizerActivityType activityType, std::optional<int64_t> maxStoredFrames, bool storeSegments) {
    DiarizerTimelineConfig config;
    // An absent slot count or frame duration falls back to 1 and 0.08 s; a present but invalid
    // value is kept as given.
    config.numSpeakers = numSpeakers.value_or(1);
    config.frameDurationSeconds = frameDurationSeconds.value_or(0.08f);
    config.onsetThreshold = onsetThreshold;
    config.offsetThreshold = offsetThreshold;
    config.onsetPadFrames = onsetPadFrames;
    config.offsetPadFrames = offsetPadFrames;
    config.minFramesOn = minFramesOn;
    config.minFramesOff = minFramesOff;
    config.activityType = activityType;
    config.maxStoredFrames = maxStoredFrames;
    config.storeSegments = storeSegments;
    return config;
}

DiarizerTimelineConfig DiarizerTimelineConfig::withSeconds(
    std::optional<int64_t> numSpeakers, std::optional<float> frameDurationSeconds, float onsetThreshold,
    float offsetThreshold, float onsetPadSeconds, float offsetPadSeconds, float minDurationOn, float minDurationOff,
    DiarizerActivityType activityType, std::optional<int64_t> maxStoredFrames, bool storeSegments) {
    // The frame counts start at zero and are then replaced. withFrames runs first so that
    // frameDurationSeconds, with its fallback applied, is in place before the setters divide by
    // it.
    DiarizerTimelineConfig config = withFrames(numSpeakers, frameDurationSeconds, onsetThreshold, offsetThreshold, 0, 0,
                                               0, 0, activityType, maxStoredFrames, storeSegments);
    // Each setter names its own field for framesFromSeconds' error; for example, 0.16 s at 0.08 s
    // frames gives 2 frames.
    config.setOnsetPadSeconds(onsetPadSeconds);
    config.setOffsetPadSeconds(offsetPadSeconds);
    config.setMinDurationOn(minDurationOn);
    config.setMinDurationOff(minDurationOff);
    return config;
}

void DiarizerTimelineConfig::setOnsetPadSeconds(float value) {
    onsetPadFrames = framesFromSeconds(value, frameDurationSeconds, "onsetPadSeconds");
}

void DiarizerTimelineConfig::setOffsetPadSeconds(float value) {
    offsetPadFrames = framesFromSeconds(value, frameDurationSeconds, "offsetPadSeconds");
}

void DiarizerTimelineConfig::setMinDurationOn(float value) {
    minFramesOn = framesFromSeconds(value, frameDurationSeconds, "minDurationOn");
}

void DiarizerTimelineConfig::setMinDurationOff(float value) {
    minFramesOff = framesFromSeconds(value, frameDurationSeconds, "minDurationOff");
}

void DiarizerTimelineConfig::validate() const {
    requireTimelineAtLeast(numSpeakers, 1, "numSpeakers");
    // Written so that NaN fails it.
    if (!(std::isfinite(frameDurationSeconds) && frameDurationSeconds > 0)) {
        throw std::invalid_argument("frameDurationSeconds must be finite and greater than 0, got " +
                                    platform::doubleText(frameDurationSeconds));
    }
    // Zero pads and zero minimums are allowed and turn that step off.
    requireTimelineAtLeast(onsetPadFrames, 0, "onsetPadFrames");
    requireTimelineAtLeast(offsetPadFrames, 0, "offsetPadFrames");
    requireTimelineAtLeast(minFramesOn, 0, "minFramesOn");
    requireTimelineAtLeast(minFramesOff, 0, "minFramesOff");
    // An absent maxStoredFrames is not checked; 0 passes and keeps no finalized frames.
    if (maxStoredFrames) requireTimelineAtLeast(*maxStoredFrames, 0, "maxStoredFrames");
}

}  // namespace vokaline
