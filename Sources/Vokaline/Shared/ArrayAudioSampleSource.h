/*
 * Serves samples from a vector the source owns, answering count and range-copy calls from its data
 * and length through copySampleRange.
 */
#pragma once

#include "Vokaline/Shared/AudioSampleSource.h"

#include <vector>

namespace vokaline {

// Samples already held in memory.
class ArrayAudioSampleSource : public AudioSampleSource {
public:
    // The vector is taken by value and moved in, so a caller can hand it over without a copy.
    explicit ArrayAudioSampleSource(std::vector<float> samples) : samples_(std::move(samples)) {}

    const std::vector<float>& samples() const { return samples_; }
    int64_t sampleCount() const override { return static_cast<int64_t>(samples_.size()); }
    void copySamples(float* destination, int64_t offset, int64_t count) const override {
        copySampleRange(samples_.data(), sampleCount(), destination, offset, count);
    }

private:
    std::vector<float> samples_;
};

}  // namespace vokaline
