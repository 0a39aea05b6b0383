#pragma once

#include <cstdint>

namespace vokaline {

// Hands out any stretch of a recording's mono samples on request.
class AudioSampleSource {
public:
    virtual ~AudioSampleSource() = default;
    virtual int64_t sampleCount() const = 0;
    // Copies up to `count` samples from `offset` on (a negative offset counts as
    // 0) to `destination`; nothing for count ≤ 0 or an offset at or past the end.
    // Places in `destination` beyond the samples copied are left untouched.
    virtual void copySamples(float* destination, int64_t offset, int64_t count) const = 0;
};

// The copy rule both sources share, over `sampleCount` samples at `samples`.
void copySampleRange(const float* samples, int64_t sampleCount, float* destination, int64_t offset, int64_t count);

}  // namespace vokaline
