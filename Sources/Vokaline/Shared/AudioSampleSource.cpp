/*
 * Implements the copy rule shared by the sample sources.
 */
#include "Vokaline/Shared/AudioSampleSource.h"

#include <algorithm>
#include <cstring>

namespace vokaline {

void copySampleRange(const float* samples, int64_t sampleCount, float* destination, int64_t offset, int64_t count) {
    // Clamps a negative offset to 0, then copies min(sampleCount−offset, count) samples. For
    // example, 10 samples with offset 8 and count 5 copy 2.
    if (count <= 0 || sampleCount <= 0) return;
    offset = std::max<int64_t>(offset, 0);
    if (offset >= sampleCount) return;
    const int64_t n = std::min(sampleCount - offset, count);
    std::memcpy(destination, samples + offset, static_cast<size_t>(n) * sizeof(float));
}

}  // namespace vokaline
