/*
 * Sizes and zero-fills a PCMBuffer's planes when it is built, turns allocation failures into an
 * empty result in make(), and gives float views of a channel whose step from frame to frame is
 * stride().
 */
#include "Platform/Audio/PCMBuffer.h"

#include <limits>
#include <new>
#include <stdexcept>

namespace platform {

PCMBuffer::PCMBuffer(const AudioFormat& format, uint32_t capacity) : format_(format), frameCapacity_(capacity) {
    // Interleaved frames hold every channel in one plane, otherwise each channel gets its own
    // plane. Stereo float32 with 100 frames gives one plane of 800 bytes when interleaved, or two
    // planes of 400 bytes each.
    const int planes = format.interleaved ? 1 : format.channelCount;
    const size_t bytesPerFrame =
        static_cast<size_t>(format.bytesPerSample()) * (format.interleaved ? format.channelCount : 1);
    planes_.assign(planes, std::vector<uint8_t>(static_cast<size_t>(capacity) * bytesPerFrame, 0));
}

std::optional<PCMBuffer> PCMBuffer::make(const AudioFormat& format, uint64_t frameCapacity) {
    if (!format.isValid() || frameCapacity > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    // The capacity check above keeps the cast exact; an allocation failing while the planes are
    // built ends as nothing instead of an exception.
    try {
        return PCMBuffer(format, static_cast<uint32_t>(frameCapacity));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
}

float* PCMBuffer::floatChannelData(int channel) {
    if (format_.sampleType != SampleType::float32 || channel < 0 || channel >= format_.channelCount) return nullptr;
    // Interleaved channels share plane 0, so channel c starts c floats in and its next frame is
    // channelCount floats further on.
    if (format_.interleaved) return reinterpret_cast<float*>(planes_[0].data()) + channel;
    return reinterpret_cast<float*>(planes_[channel].data());
}

const float* PCMBuffer::floatChannelData(int channel) const {
    // Reuses the mutable overload, which only reads, so the buffer is not changed.
    return const_cast<PCMBuffer*>(this)->floatChannelData(channel);
}

}  // namespace platform
