#pragma once

#include <cstdint>

// SplitMix64: a 64-bit counter advanced by a fixed odd step, each value
// scrambled by two xor-shift/multiply rounds. Arithmetic wraps modulo 2^64 and
// shifts are logical. The speech-synthesis engines' seeded generators draw from
// it, so equal seeds give equal speech.
namespace vokaline::SplitMix64 {

// The counter's step (the golden ratio's fraction in 64 bits).
inline constexpr std::uint64_t increment = 0x9E3779B97F4A7C15ull;

// The scramble applied to the counter after each step.
constexpr std::uint64_t mix(std::uint64_t z) noexcept {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Advances `state` by one step and returns the scrambled value.
constexpr std::uint64_t next(std::uint64_t& state) noexcept {
    state += increment;
    return mix(state);
}

}  // namespace vokaline::SplitMix64
