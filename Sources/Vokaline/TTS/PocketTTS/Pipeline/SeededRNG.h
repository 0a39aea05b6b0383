#pragma once

#include <array>
#include <cstdint>
#include <limits>

namespace vokaline {

// The PocketTTS engine's reproducible generator: xoshiro256** seeded by four
// SplitMix64 steps. Every draw is bit-exact, so one seed gives one noise
// sequence on every machine. A copy forks the stream; holders keep one and
// pass it by reference into each draw. Also a standard uniform random bit
// generator.
class SeededRNG {
public:
    using result_type = std::uint64_t;

    explicit SeededRNG(std::uint64_t seed);

    std::uint64_t next();
    // A value in [0, bound), from the low 32 bits of next() with Lemire's
    // multiply-and-reject; bound must not be 0.
    std::uint32_t nextBounded(std::uint32_t bound);
    // A single-precision value in the closed interval [lo, 1] (lo below 1):
    // (1 − lo) × (r × 2^−24) + lo for r drawn from [0, 2^24].
    float nextFloat(float lo = 0.0f);

    // s0, s1, s2, s3.
    const std::array<std::uint64_t, 4>& state() const noexcept { return state_; }

    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }
    result_type operator()() { return next(); }

private:
    std::array<std::uint64_t, 4> state_;
};

}  // namespace vokaline
