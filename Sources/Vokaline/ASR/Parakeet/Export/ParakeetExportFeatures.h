#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vokaline {

// The normalised log-mel features the exported recognizer's encoder reads as
// `audio_signal` [1, 128, frameCount], with `length` = validFrameCount.
struct ParakeetExportFeatures {
    static constexpr int featureCount = 128;
    static constexpr int sampleRate = 16000;
    static constexpr int hopLength = 160;  // 10 ms a frame

    std::vector<float> values;    // featureCount rows of frameCount values
    int64_t frameCount = 0;       // samples / 160 + 1
    int64_t validFrameCount = 0;  // valid samples / 160; the frames after them are 0
};

// The features of 16 kHz mono `samples` whose first `validLength` carry audio
// (the rest is padding, read as silence; a length past the samples counts as
// all of them): pre-emphasis 0.97, 256 zeros on both sides, a symmetric
// 400-point Hann window centred in 512-point frames every 160 samples, the
// power spectrum, 128 Slaney mel bands over 0–8000 Hz, log(energy + 2^-24),
// then each band brought to zero mean and unit deviation (unbiased, plus
// 1e-5) over the valid frames. A single valid frame has no spread: its
// features are all 0, as are those of input too short for a frame.
// Pure and safe to call from several threads at once.
ParakeetExportFeatures computeParakeetExportFeatures(std::span<const float> samples, size_t validLength);

}  // namespace vokaline
