/*
 * Builds the starting Gaussian latent and its frame mask from predicted durations.
 * `sampleNoisyLatent` first checks the sizes and durations. It then sizes the frame axis from the
 * longest duration, caps the total element count, and fills every element with Box–Muller noise
 * drawn from `rng`. Finally it zeroes each item's frames past its own duration and builds the
 * matching mask with `mask`. `uniformRandom`, the default source, keeps one generator per thread.
 */
#include "Vokaline/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.h"

#include "Platform/FixedText.h"
#include "Platform/RandomBytes.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3Error.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

namespace vokaline::Supertonic3LatentSampler {

namespace {

// 2π rounded to single precision.
constexpr float twoPi = 6.283185f;
// This floor keeps `logf` away from 0 and caps any sample's magnitude at about sqrt(−2 ln 0.0001)
// ≈ 4.29.
constexpr float smallestUniform = 0.0001f;

std::mt19937 seededGenerator() {
    std::array<std::uint32_t, 8> seed{};
    // 256 bits from the platform's random source pass through `seed_seq` to fill the generator's
    // state.
    platform::fillRandomBytes(seed.data(), sizeof seed);
    std::seed_seq sequence(seed.begin(), seed.end());
    return std::mt19937(sequence);
}

std::int64_t samplesOf(float duration, std::int64_t sampleRate) {
    // Truncates toward zero. For example, 1.5 s at 44100 Hz gives 66150 samples.
    return static_cast<std::int64_t>(duration * static_cast<float>(sampleRate));
}

// Ceiling division. For example, 66150 samples with a chunk of 3072 give 22 frames, because 21
// frames hold only 64512 samples.
std::int64_t framesOf(std::int64_t samples, std::int64_t chunkSize) { return (samples + chunkSize - 1) / chunkSize; }

void requireDurations(const std::vector<float>& durations) {
    // `isfinite` also rejects NaN, which every comparison would otherwise let through.
    for (const float duration : durations)
        if (!std::isfinite(duration) || duration < 0 || duration > maximumDuration)
            throw Supertonic3Error::inferenceFailed("duration_predictor",
                                                    "duration " + platform::fixedText(duration, 2) + " out of range");
}

}  // namespace

float uniformRandom() {
    // Each thread seeds its own generator on its first call, so threads never share state.
    thread_local std::mt19937 generator = seededGenerator();
    // Keeps the top 24 bits, which float represents exactly, so the result lies in [0, 1 − 2^−24].
    return static_cast<float>(generator() >> 8) * 0x1p-24f;
}

std::vector<float> mask(const std::vector<std::int64_t>& lengths, std::int64_t maxLen) {
    const std::int64_t width = std::max<std::int64_t>(maxLen, 0);
    std::vector<float> values(lengths.size() * static_cast<std::size_t>(width), 0.0f);
    for (std::size_t item = 0; item < lengths.size(); ++item) {
        // Clamping to `width` keeps `fill_n` inside item's own row, even for a length that is
        // negative or too large.
        const std::int64_t ones = std::clamp<std::int64_t>(lengths[item], 0, width);
        std::fill_n(values.begin() + static_cast<std::ptrdiff_t>(item * static_cast<std::size_t>(width)), ones, 1.0f);
    }
    return values;
}

NoisyLatent sampleNoisyLatent(const std::vector<float>& durations, std::int64_t sampleRate, std::int64_t baseChunkSize,
                              std::int64_t chunkCompress, std::int64_t latentDim, const std::function<float()>& rng) {
    // The sizes are checked before the durations, so a bad size throws `invalid_argument` even
    // when a duration is also bad.
    if (sampleRate <= 0 || baseChunkSize <= 0 || chunkCompress <= 0 || latentDim <= 0)
        throw std::invalid_argument("latent sizes must be positive");
    requireDurations(durations);

    NoisyLatent latent;
    latent.bsz = static_cast<std::int64_t>(durations.size());
    // An empty list gives bsz 0, length 0 and no elements, so an empty latent is returned.
    const float maxDuration = durations.empty() ? 0.0f : *std::max_element(durations.begin(), durations.end());
    const std::int64_t chunkSize = baseChunkSize * chunkCompress;
    const std::int64_t maxSamples = samplesOf(maxDuration, sampleRate);
    latent.length = maxSamples == 0 ? 0 : framesOf(maxSamples, chunkSize);
    latent.channels = chunkCompress * latentDim;

    std::int64_t elements = 0;
    // On overflow the count saturates at the maximum, so the limit check below throws instead of
    // seeing a wrapped value. For example, 1 item × 24 channels × 22 frames is 528.
    if (__builtin_mul_overflow(latent.bsz, latent.channels, &elements) ||
        __builtin_mul_overflow(elements, latent.length, &elements))
        elements = std::numeric_limits<std::int64_t>::max();
    if (elements > maximumLatentElements)
        throw Supertonic3Error::inferenceFailed("duration_predictor", "latent of " + std::to_string(elements) +
                                                                          " elements exceeds the limit of " +
                                                                          std::to_string(maximumLatentElements));

    latent.noisyLatent.resize(static_cast<std::size_t>(elements));
    for (float& value : latent.noisyLatent) {
        const float u1 = rng();
        const float u2 = rng();
        // Only the cosine half of Box–Muller is used, so every element takes two fresh draws.
        // Draws are taken in storage order, so a fixed `rng` always gives the same latent.
        value = cosf(u2 * twoPi) * sqrtf(-2.0f * logf(std::max(u1, smallestUniform)));
    }

    std::vector<std::int64_t> frames;
    frames.reserve(durations.size());
    // Uses the same rounding as `length`, so each item's frame count is at most `length`, and the
    // longest item's equals it.
    for (const float duration : durations) frames.push_back(framesOf(samplesOf(duration, sampleRate), chunkSize));
    latent.latentMask = mask(frames, latent.length);

    for (std::int64_t item = 0; item < latent.bsz; ++item) {
        const std::int64_t kept = frames[static_cast<std::size_t>(item)];
        // The longest item has nothing to zero.
        if (kept >= latent.length) continue;
        for (std::int64_t channel = 0; channel < latent.channels; ++channel) {
            // The start of row (item, channel) in the [bsz, channels, length] layout.
            float* row = latent.noisyLatent.data() + (item * latent.channels + channel) * latent.length;
            std::fill(row + kept, row + latent.length, 0.0f);
        }
    }
    return latent;
}

}  // namespace vokaline::Supertonic3LatentSampler
