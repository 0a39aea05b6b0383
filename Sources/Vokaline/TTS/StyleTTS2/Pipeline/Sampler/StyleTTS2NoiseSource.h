#pragma once

#include <cstdint>
#include <vector>

namespace vokaline {

// Seeded standard-normal noise for the diffusion sampler: SplitMix64 draws
// turned into Gaussians by the cosine half of the Box–Muller transform, two
// draws per value. Equal seeds give equal sequences on every machine. A small
// value: a copy continues on its own from the same point.
class StyleTTS2NoiseSource {
public:
    // A seed of 0 starts from 0xDEADBEEFCAFEBABE.
    explicit StyleTTS2NoiseSource(std::uint64_t seed);

    float nextGaussian();
    // `count` successive values; none (and the state unchanged) for 0. Throws
    // std::invalid_argument for a negative count.
    std::vector<float> nextGaussianArray(int count);

    std::uint64_t state() const { return state_; }

private:
    double nextUniform();

    std::uint64_t state_;
};

}  // namespace vokaline
