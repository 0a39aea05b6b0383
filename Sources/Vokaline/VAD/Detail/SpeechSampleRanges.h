#pragma once

#include "Vokaline/VAD/VadSegmentationConfig.h"

#include <cstdint>
#include <span>
#include <vector>

namespace vokaline::vad_detail {

struct SampleRange {
    int64_t start = 0;
    int64_t end = 0;  // exclusive

    friend bool operator==(const SampleRange&, const SampleRange&) = default;
};

// Speech ranges from one probability per 4096-sample window: speech starts
// at a window at or above `threshold`, a pause is a run below the derived
// negative threshold, a pause of the minimum silence ends the speech, speech
// past the length limit is split at its best remembered pause, and short
// speech is dropped; every range is then padded (neighbours closer than
// twice the padding meet in the middle) and kept within 0 ... audioLengthSamples.
std::vector<SampleRange> detectSpeechSampleRanges(std::span<const float> probabilities, int64_t audioLengthSamples,
                                                  float threshold, const VadSegmentationConfig& config);

// The padding step alone: the first start and the last end move out by
// `padding`; between neighbours each side takes half the gap (rounded toward
// zero) when the gap is under twice the padding, else the full padding; every
// range is then clamped to 0 ... length and empty ones are dropped.
std::vector<SampleRange> padSpeechRanges(std::vector<SampleRange> speeches, int64_t length, int64_t padding);

}  // namespace vokaline::vad_detail
