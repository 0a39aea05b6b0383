#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vokaline::AudioWAV {

// A complete mono 16-bit PCM WAV file in memory: the 44-byte header and the
// samples. With `normalize` the samples are first divided by their peak (when
// above 0). Full scale is ±32767; values past ±1 are clipped and NaN becomes
// 32767. Throws std::invalid_argument when the sizes or the rate cannot be
// written in the header's 32-bit fields.
// One sample as 16-bit PCM: 32767 at or above 1 and for NaN, otherwise
// max(sample, −1) × 32767 truncated toward zero.
int16_t quantise(float sample);

std::vector<uint8_t> data(std::span<const float> samples, double sampleRate, bool normalize);

}  // namespace vokaline::AudioWAV
