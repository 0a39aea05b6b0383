#pragma once

#include "Platform/Audio/AudioFormat.h"
#include "Platform/Audio/PCMBuffer.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

// Audio as a capture source delivers it: an optional format description, a
// sample (frame) count and the raw PCM bytes, laid out as the description says
// (planes one after another when not interleaved).
struct SampleBuffer {
    // Status of a copy that found fewer bytes than the description and count need.
    static constexpr int32_t dataTooShortStatus = -12731;
    // Status of a copy into a buffer of another format or a smaller capacity.
    static constexpr int32_t destinationMismatchStatus = -12737;

    std::optional<AudioFormatDescription> formatDescription;
    int64_t numSamples = 0;
    std::vector<uint8_t> data;

    // Copies numSamples frames into the buffer's planes; 0 on success, otherwise
    // one of the statuses above and the buffer is left as it was.
    int32_t copyPCMData(PCMBuffer& destination) const;
};

}  // namespace platform
