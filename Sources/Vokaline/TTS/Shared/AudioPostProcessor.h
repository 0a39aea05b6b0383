#pragma once

#include <span>

// The speech-synthesis clean-up filters: rumble removal, de-essing and an
// optional softening of the top of the spectrum. Each works in place on mono
// 32-bit samples in single precision, keeps no state between calls and never fails.
namespace vokaline::AudioPostProcessor {

// The whole chain: rumble removed below 80 Hz; for a negative `deEssAmount`
// (decibels) a high shelf at 6 kHz with that gain; with `smoothing`, a 10 kHz low-pass.
void applyTtsPostProcessing(std::span<float> samples, float sampleRate, float deEssAmount, bool smoothing);

// A high-shelf biquad (2Q 1.414) at `cutoffHz` with gain `reductionDb`: a
// negative gain cuts, a positive one boosts. Fewer than 3 samples are left as they are.
void deEss(std::span<float> samples, float sampleRate, float cutoffHz, float reductionDb);

// A one-pole high-pass; the first sample is kept. Fewer than 2 samples are left as they are.
void removeRumble(std::span<float> samples, float sampleRate, float cutoffHz);

// A one-pole low-pass; the first sample is kept. Fewer than 2 samples are left as they are.
void smoothHighFrequencies(std::span<float> samples, float sampleRate, float cutoffHz);

}  // namespace vokaline::AudioPostProcessor
