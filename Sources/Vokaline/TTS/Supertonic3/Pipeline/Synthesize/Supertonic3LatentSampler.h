#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// The initial noisy latent of a synthesis and its frame mask, from predicted durations.
namespace vokaline::Supertonic3LatentSampler {

// The longest duration accepted, in seconds, and the largest latent, in elements.
inline constexpr float maximumDuration = 600.0f;
inline constexpr std::int64_t maximumLatentElements = std::int64_t{1} << 27;

// A uniform draw in [0, 1): 24 bits of a per-thread generator seeded once
// from the kernel's randomness, scaled by 2^−24. Never the same sequence twice.
float uniformRandom();

struct NoisyLatent {
    // [bsz, channels, length] row-major: element (b, c, t) at (b × channels + c) × length + t.
    std::vector<float> noisyLatent;
    // [bsz, length]: 1.0 for a frame of the item's speech, 0.0 beyond it.
    std::vector<float> latentMask;
    std::int64_t bsz = 0;
    std::int64_t channels = 0;
    std::int64_t length = 0;
};

// lengths.size() rows of maxLen values, row i's first min(lengths[i], maxLen) 1.0.
std::vector<float> mask(const std::vector<std::int64_t>& lengths, std::int64_t maxLen);

// Gaussian noise (Box–Muller over two draws of `rng` per element, in single
// precision) of as many frames as the longest duration needs, each frame
// covering baseChunkSize × chunkCompress samples and holding chunkCompress ×
// latentDim channels; frames beyond an item's own duration are zero. Every
// duration must be finite, not negative and at most maximumDuration, and the
// latent at most maximumLatentElements: otherwise Supertonic3Error
// inferenceFailed "duration_predictor" is thrown before anything is made. The
// four sizes must be positive (std::invalid_argument).
NoisyLatent sampleNoisyLatent(const std::vector<float>& durations, std::int64_t sampleRate, std::int64_t baseChunkSize,
                              std::int64_t chunkCompress, std::int64_t latentDim,
                              const std::function<float()>& rng = uniformRandom);

}  // namespace vokaline::Supertonic3LatentSampler
