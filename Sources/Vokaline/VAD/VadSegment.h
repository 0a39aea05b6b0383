#pragma once

#include <cstdint>

namespace vokaline {

// One stretch of speech, in seconds from the start of the signal.
struct VadSegment {
    double startTime = 0;
    double endTime = 0;

    double duration() const { return endTime - startTime; }
    // The time × rate, truncated toward zero.
    int64_t startSample(int sampleRate = 16000) const { return static_cast<int64_t>(startTime * sampleRate); }
    int64_t endSample(int sampleRate = 16000) const { return static_cast<int64_t>(endTime * sampleRate); }
    int64_t sampleCount(int sampleRate = 16000) const { return endSample(sampleRate) - startSample(sampleRate); }

    friend bool operator==(const VadSegment&, const VadSegment&) = default;
};

}  // namespace vokaline
