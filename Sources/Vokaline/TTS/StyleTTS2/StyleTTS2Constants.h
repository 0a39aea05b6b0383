#pragma once

#include <array>

// The StyleTTS2 engine's fixed numbers.
namespace vokaline::StyleTTS2Constants {

inline constexpr int sampleRate = 24000;
// Output samples per acoustic frame (one unit of a token duration).
inline constexpr int hopSamples = 300;
// Samples removed from the end of every synthesized waveform.
inline constexpr int tailTrimSamples = 50;
// Token length of the base BERT and diffusion-sampler models (counts up to 57).
inline constexpr int defaultBertTokens = 57;
// Token lengths of the bucket models, ascending.
inline constexpr std::array<int, 3> bucketTokenSizes = {64, 128, 256};
// The longest phoneme chunk one synthesis takes: with the leading pad token it
// fills the largest bucket.
inline constexpr int maxPhonemeChunkChars = bucketTokenSizes.back() - 1;

// The reference mel spectrogram. Its filter bank is laid out for 16 kHz, not
// the recording's 24 kHz.
inline constexpr int melNFFT = 2048;
inline constexpr int melWinLength = 1200;
inline constexpr int melHopLength = 300;
inline constexpr int melNMels = 80;
inline constexpr int melFilterSampleRate = 16000;
inline constexpr float melLogMean = -4.0f;
inline constexpr float melLogStd = 4.0f;
inline constexpr float melLogEpsilon = 1e-5f;

// The diffusion schedule.
inline constexpr int diffusionSteps = 5;
inline constexpr double sigmaMin = 0.0001;
inline constexpr double sigmaMax = 3.0;
inline constexpr double rhoSchedule = 9.0;

// Style blending: the weights of the predicted acoustic and prosodic halves.
inline constexpr float defaultAlpha = 0.3f;
inline constexpr float defaultBeta = 0.7f;
// A style vector: values 0 … 127 acoustic, 128 … 255 prosodic.
inline constexpr int styleDim = 256;
inline constexpr int refSplit = 128;
// The aligned features are shifted by one frame before the decoder.
inline constexpr bool applyHifiganAsrShift = true;

}  // namespace vokaline::StyleTTS2Constants
