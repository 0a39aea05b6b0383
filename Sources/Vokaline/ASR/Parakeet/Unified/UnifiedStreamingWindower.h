#pragma once

#include "Vokaline/ASR/Parakeet/Unified/UnifiedConfig.h"

#include <cstdint>
#include <optional>

namespace vokaline {

// Plans the streaming recognizer's windows over the stream so far. The first
// window waits for its chunk and its right context; each later one ends one
// chunk further and reaches back at most one window length, starting on a
// whole encoder frame. A value: the recognizer plans on a copy and keeps it
// only when the window completes.
struct UnifiedStreamingWindower {
    struct WindowPlan {
        int64_t startSample = 0;  // the window's audio is [startSample, endSample) of the stream
        int64_t endSample = 0;
        int64_t startFrame = 0;          // global encoder frame of the window's first frame
        int64_t rightContextFrames = 0;  // look-ahead frames at its end; 0 in the final window

        friend bool operator==(const WindowPlan&, const WindowPlan&) = default;
    };

    UnifiedConfig config;
    int64_t consumedSamples = 0;  // stream position given to windows, right context included
    int64_t decodedFrames = 0;    // global encoder frames decoded so far (the recognizer moves it)
    bool finalFlushEmitted = false;

    // The next window of a stream of `totalSamples` samples and moves
    // consumedSamples to its end; none while audio is missing, and none
    // after the final window. With `isFinal` the audio after the last whole
    // chunk becomes a final window without right context; a stream that has
    // no audio beyond the windows already planned still gets one, so the
    // frames held back as right context are decoded.
    std::optional<WindowPlan> nextWindow(int64_t totalSamples, bool isFinal);

    friend bool operator==(const UnifiedStreamingWindower&, const UnifiedStreamingWindower&) = default;
};

}  // namespace vokaline
