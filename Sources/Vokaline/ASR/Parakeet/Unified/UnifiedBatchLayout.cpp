/*
 * Computes the offline window geometry in whole encoder frames by integer division, and lists
 * window starts for a given audio length.
 */
#include "Vokaline/ASR/Parakeet/Unified/UnifiedBatchLayout.h"

#include <algorithm>

namespace vokaline {

int64_t UnifiedBatchLayout::windowSamples() const {
    // 15 × 16000 = 240000; / 1280 = 187 frames; × 1280 = 239360.
    return config.frameSamples * ((15 * config.sampleRate) / config.frameSamples);
}

int64_t UnifiedBatchLayout::overlapSamples() const {
    return config.frameSamples * (std::min(windowSamples() / 2, 2 * config.sampleRate) / config.frameSamples);
}

std::vector<int64_t> UnifiedBatchLayout::chunkStarts(int64_t totalSamples) const {
    std::vector<int64_t> starts;
    if (totalSamples < 1) return starts;
    starts.push_back(0);
    const int64_t stride = strideSamples();
    const int64_t overlap = overlapSamples();
    // A stride of zero would never advance, so only the window at 0 is given.
    if (stride < 1) return starts;
    for (int64_t start = stride; start < totalSamples; start += stride)
        if (start + overlap < totalSamples) starts.push_back(start);
    return starts;
}

}  // namespace vokaline
