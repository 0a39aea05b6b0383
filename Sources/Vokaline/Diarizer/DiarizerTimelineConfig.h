#pragma once

#include "Vokaline/Diarizer/DiarizerActivityType.h"

#include <cstdint>
#include <optional>

namespace vokaline {

// How a diarizer timeline turns per-frame speaker probabilities into
// segments. A plain value: every timeline constructor checks it with
// validate(); the seconds views convert through framesFromSeconds.
struct DiarizerTimelineConfig {
    int64_t numSpeakers = 1;                 // speaker slots per frame
    float frameDurationSeconds = 0.08f;      // seconds per prediction frame
    float onsetThreshold = 0.5f;             // a silent slot starts speaking above this
    float offsetThreshold = 0.5f;            // a speaking slot stops below this
    int64_t onsetPadFrames = 0;              // frames added before a run's first frame
    int64_t offsetPadFrames = 0;             // frames added after a run's last frame
    int64_t minFramesOn = 0;                 // shorter runs are dropped
    int64_t minFramesOff = 0;                // gaps up to this many frames are bridged
    std::optional<int64_t> maxStoredFrames;  // finalized frames kept; absent keeps all, 0 none
    DiarizerActivityType activityType = DiarizerActivityType::sigmoids;
    bool storeSegments = true;  // keep speakers and their segments (updates list segments either way)

    // The defaults above with the given slots and frame duration.
    static DiarizerTimelineConfig defaultPreset(int64_t numSpeakers, float frameDurationSeconds);
    // Four slots of 0.08 s frames.
    static DiarizerTimelineConfig sortformerDefault();

    // Every field given; an absent slot count or frame duration falls back to 1 and 0.08 s.
    static DiarizerTimelineConfig withFrames(std::optional<int64_t> numSpeakers,
                                             std::optional<float> frameDurationSeconds, float onsetThreshold,
                                             float offsetThreshold, int64_t onsetPadFrames, int64_t offsetPadFrames,
                                             int64_t minFramesOn, int64_t minFramesOff,
                                             DiarizerActivityType activityType, std::optional<int64_t> maxStoredFrames,
                                             bool storeSegments);
    // The same with the four frame counts given in seconds, converted after the
    // fallbacks; throws std::invalid_argument when a count is not finite or
    // does not fit an int64.
    static DiarizerTimelineConfig withSeconds(std::optional<int64_t> numSpeakers,
                                              std::optional<float> frameDurationSeconds, float onsetThreshold,
                                              float offsetThreshold, float onsetPadSeconds, float offsetPadSeconds,
                                              float minDurationOn, float minDurationOff,
                                              DiarizerActivityType activityType, std::optional<int64_t> maxStoredFrames,
                                              bool storeSegments);

    // Views of the frame counts in seconds (frame duration × frames). The
    // setters round to whole frames and throw as withSeconds does.
    float onsetPadSeconds() const { return seconds(onsetPadFrames); }
    float offsetPadSeconds() const { return seconds(offsetPadFrames); }
    float minDurationOn() const { return seconds(minFramesOn); }
    float minDurationOff() const { return seconds(minFramesOff); }
    void setOnsetPadSeconds(float value);
    void setOffsetPadSeconds(float value);
    void setMinDurationOn(float value);
    void setMinDurationOff(float value);

    // Throws std::invalid_argument naming the first field out of range and
    // its value: numSpeakers >= 1, frameDurationSeconds finite and > 0, the
    // pad and minimum frame counts >= 0, maxStoredFrames absent or >= 0.
    void validate() const;

    friend bool operator==(const DiarizerTimelineConfig&, const DiarizerTimelineConfig&) = default;

private:
    float seconds(int64_t frames) const { return frameDurationSeconds * static_cast<float>(frames); }
};

}  // namespace vokaline
