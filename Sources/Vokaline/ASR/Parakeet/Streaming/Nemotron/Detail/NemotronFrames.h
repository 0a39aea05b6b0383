#pragma once

#include <cstdint>

// The Nemotron encoders' time grid and the width of their projected output.
namespace vokaline::nemotron {

// One encoder frame spans 80 ms: 1,280 samples at 16 kHz.
inline constexpr int64_t samplesPerEncoderFrame = 1280;
inline constexpr double encoderFrameSeconds = 0.08;
// The columns of "encoder_proj", which the fused decoder-joint steps read.
inline constexpr int64_t projectionWidth = 640;

}  // namespace vokaline::nemotron
