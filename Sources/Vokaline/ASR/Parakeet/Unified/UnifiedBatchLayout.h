#pragma once

#include "Vokaline/ASR/Parakeet/Unified/UnifiedConfig.h"

#include <cstdint>
#include <vector>

namespace vokaline {

// The offline recognizer's window plan: windows of 15 s rounded down to whole
// encoder frames (W), overlapping by 2 s (at most half a window, whole
// frames: O), so a new window starts every S = W − O samples. A window opens
// only while audio remains beyond the end of the one before, so the last
// window always reaches the end of the audio.
struct UnifiedBatchLayout {
    UnifiedConfig config;

    int64_t windowSamples() const;   // W: 239360 at 16 kHz and 1280-sample frames
    int64_t overlapSamples() const;  // O: 32000
    int64_t strideSamples() const { return windowSamples() - overlapSamples(); }  // S: 207360

    // 0, S, 2S, … (none for an empty input); s opens a window only when
    // s + O < totalSamples.
    std::vector<int64_t> chunkStarts(int64_t totalSamples) const;
};

}  // namespace vokaline
