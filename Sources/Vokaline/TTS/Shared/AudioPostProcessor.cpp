/*
 * Cleans up synthesized speech in place. `applyTtsPostProcessing` always runs the 80 Hz high-pass,
 * then the 6 kHz shelf for a negative amount, then the 10 kHz low-pass when smoothing is asked
 * for, all on the same buffer in that order. Each filter works out its coefficients once from the
 * sample rate and cutoff, then makes a single pass that keeps its state in local variables.
 */
#include "Vokaline/TTS/Shared/AudioPostProcessor.h"

#include <cmath>

// Built with -ffp-contract=off: every product and sum is rounded on its own,
// so the filters give the same samples on every processor.
namespace vokaline::AudioPostProcessor {

namespace {

// 2π to single-precision digits.
constexpr float twoPi = 6.283185f;
constexpr float rumbleCutoffHz = 80.0f;
constexpr float deEssCutoffHz = 6000.0f;
constexpr float smoothingCutoffHz = 10000.0f;
// Divides sin(ω) to give the biquad's bandwidth term alpha.
constexpr float shelfSlope = 1.414f;

}  // namespace

void applyTtsPostProcessing(std::span<float> samples, float sampleRate, float deEssAmount, bool smoothing) {
    removeRumble(samples, sampleRate, rumbleCutoffHz);
    // NaN compares false and so skips the shelf.
    if (deEssAmount < 0.0f && samples.size() >= 3) deEss(samples, sampleRate, deEssCutoffHz, deEssAmount);
    if (smoothing) smoothHighFrequencies(samples, sampleRate, smoothingCutoffHz);
}

void deEss(std::span<float> samples, float sampleRate, float cutoffHz, float reductionDb) {
    if (samples.size() < 3) return;
    // A is 10^(dB/40), and the high band ends up scaled by A²: -6 dB gives A ≈ 0.708 and a
    // high-band gain of about 0.5.
    const float A = powf(10.0f, reductionDb / 40.0f);
    // Cutoff in radians per sample; 6000 Hz at 24000 Hz gives π/2.
    const float omega = cutoffHz * twoPi / sampleRate;
    const float alpha = sinf(omega) / shelfSlope;
    const float k = 2.0f * sqrtf(A) * alpha;
    const float c = cosf(omega);

    // Each coefficient is divided by a0, so the loop needs no division.
    const float a0 = (A + 1.0f) - (A - 1.0f) * c + k;
    const float b0 = A * ((A + 1.0f) + (A - 1.0f) * c + k) / a0;
    const float b1 = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * c) / a0;
    const float b2 = A * ((A + 1.0f) + (A - 1.0f) * c - k) / a0;
    const float a1 = 2.0f * ((A - 1.0f) - (A + 1.0f) * c) / a0;
    const float a2 = ((A + 1.0f) - (A - 1.0f) * c - k) / a0;

    // Transposed direct form II.
    float z1 = 0.0f;
    float z2 = 0.0f;
    for (float& sample : samples) {
        const float x = sample;
        const float y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        sample = y;
    }
}

void removeRumble(std::span<float> samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2) return;
    // At 80 Hz and 24000 Hz, rc ≈ 0.001989 and dt ≈ 0.0000417, so a ≈ 0.979.
    const float rc = 1.0f / (twoPi * cutoffHz);
    const float dt = 1.0f / sampleRate;
    const float a = rc / (dt + rc);
    // The output starts from 0, not from the first sample, which stays as it is.
    float y = 0.0f;
    float previousInput = samples[0];
    for (size_t index = 1; index < samples.size(); ++index) {
        const float x = samples[index];
        // y[n] = a·(y[n-1] + x[n] - x[n-1]); a constant input decays toward 0.
        y = a * (y + x - previousInput);
        samples[index] = y;
        previousInput = x;
    }
}

void smoothHighFrequencies(std::span<float> samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2) return;
    const float rc = 1.0f / (twoPi * cutoffHz);
    const float dt = 1.0f / sampleRate;
    // At 10000 Hz and 24000 Hz, a ≈ 0.724, so each output moves about 72% of the way toward the
    // new sample.
    const float a = dt / (dt + rc);
    // Starting from the first sample lets a constant signal pass unchanged.
    float y = samples[0];
    for (size_t index = 1; index < samples.size(); ++index) {
        y = (1.0f - a) * y + a * samples[index];
        samples[index] = y;
    }
}

}  // namespace vokaline::AudioPostProcessor
