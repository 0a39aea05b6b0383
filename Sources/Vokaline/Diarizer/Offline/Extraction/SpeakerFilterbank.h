#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vokaline {

// The log-mel filterbank the public speaker-embedding graph reads as `feats`
// [1, frameCount, 80] (time-major).
struct SpeakerFilterbank {
    static constexpr int bandCount = 80;
    static constexpr int sampleRate = 16000;
    static constexpr int frameLength = 400;  // 25 ms
    static constexpr int frameShift = 160;   // 10 ms

    std::vector<float> values;  // frameCount rows of bandCount values
    int64_t frameCount = 0;     // whole frames only: 1 + (samples - 400) / 160, none below 400 samples
};

// The filterbank of 16 kHz mono `samples` (full scale ±1, taken at the 16-bit
// scale, × 32768): whole 400-sample frames every 160 samples, each with its
// mean removed, pre-emphasised by 0.97 within the frame (its first sample
// against itself), under a symmetric Hamming window, zero-padded to 512
// points; the power spectrum; 80 triangular bands equally spaced on the mel
// scale 1127 ln(1 + f / 700) from 20 Hz to 8 kHz; the log of each energy,
// floored at float epsilon; then every band's mean over the frames
// subtracted. Pure and safe to call from several threads at once.
SpeakerFilterbank computeSpeakerFilterbank(std::span<const float> samples);

}  // namespace vokaline
