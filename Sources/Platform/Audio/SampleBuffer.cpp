/*
 * Copies a sample buffer's bytes into a PCMBuffer once its described format and frame count are
 * checked to fit.
 */
#include "Platform/Audio/SampleBuffer.h"

#include <cstring>

namespace platform {

int32_t SampleBuffer::copyPCMData(PCMBuffer& destination) const {
    const AudioFormat& format = destination.format();
    if (!formatDescription || !formatDescription->streamDescription) return destinationMismatchStatus;
    const std::optional<AudioFormat> source = audioFormat(*formatDescription->streamDescription);
    if (!source || !(*source == format) || numSamples < 0 || numSamples > destination.frameCapacity())
        return destinationMismatchStatus;
    // Each plane takes the same byte count and source planes follow one another in data: two
    // non-interleaved float32 channels of 100 samples need 800 bytes, plane 1 read from offset
    // 400.
    const size_t planeBytes =
        static_cast<size_t>(numSamples) * format.bytesPerSample() * (format.interleaved ? format.channelCount : 1);
    if (data.size() < planeBytes * destination.planeCount()) return dataTooShortStatus;
    for (int plane = 0; plane < destination.planeCount(); ++plane)
        std::memcpy(destination.plane(plane), data.data() + plane * planeBytes, planeBytes);
    return 0;
}

}  // namespace platform
