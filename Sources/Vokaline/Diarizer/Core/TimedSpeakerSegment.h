#pragma once

#include "Platform/UUID.h"

#include <string>
#include <vector>

namespace vokaline {

// One stretch of one speaker in a diarization result; each segment gets a new
// random id when it is made.
struct TimedSpeakerSegment {
    TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                        float endTimeSeconds, float qualityScore)
        : id(platform::UUID::random()),
          speakerId(std::move(speakerId)),
          embedding(std::move(embedding)),
          startTimeSeconds(startTimeSeconds),
          endTimeSeconds(endTimeSeconds),
          qualityScore(qualityScore) {}

    platform::UUID id;
    std::string speakerId;  // "S1", "S2", … in the offline pipeline
    std::vector<float> embedding;
    float startTimeSeconds;
    float endTimeSeconds;
    float qualityScore;

    // end − start, not clamped.
    float durationSeconds() const { return endTimeSeconds - startTimeSeconds; }

    friend bool operator==(const TimedSpeakerSegment&, const TimedSpeakerSegment&) = default;
};

}  // namespace vokaline
