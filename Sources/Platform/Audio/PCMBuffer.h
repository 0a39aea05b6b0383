#pragma once

#include "Platform/Audio/AudioFormat.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

// A block of PCM audio: a format, a frame capacity fixed at creation and the
// number of valid frames. Non-interleaved formats keep one plane per channel,
// interleaved ones a single plane.
class PCMBuffer {
public:
    // Nothing when the format is invalid, the capacity exceeds 4294967295 frames
    // or the memory cannot be had.
    static std::optional<PCMBuffer> make(const AudioFormat& format, uint64_t frameCapacity);

    const AudioFormat& format() const { return format_; }
    uint32_t frameCapacity() const { return frameCapacity_; }
    uint32_t frameLength() const { return frameLength_; }
    // Clamped to the capacity.
    void setFrameLength(uint32_t frames) { frameLength_ = frames < frameCapacity_ ? frames : frameCapacity_; }

    int planeCount() const { return static_cast<int>(planes_.size()); }
    uint8_t* plane(int index) { return planes_[index].data(); }
    const uint8_t* plane(int index) const { return planes_[index].data(); }

    // The first sample of a channel when the samples are float32 (nullptr
    // otherwise); consecutive frames are stride() floats apart.
    float* floatChannelData(int channel);
    const float* floatChannelData(int channel) const;
    int stride() const { return format_.interleaved ? format_.channelCount : 1; }

private:
    PCMBuffer(const AudioFormat& format, uint32_t capacity);

    AudioFormat format_;
    uint32_t frameCapacity_ = 0;
    uint32_t frameLength_ = 0;
    std::vector<std::vector<uint8_t>> planes_;
};

}  // namespace platform
