// Built with -ffp-contract=off: the float draw must round after the multiply
// and after the add, as single-precision arithmetic does step by step.
#include "Vokaline/TTS/PocketTTS/Pipeline/SeededRNG.h"

#include "Vokaline/TTS/Shared/SplitMix64.h"

#include <bit>

namespace vokaline {

// Fills s0 to s3 in order with successive SplitMix64 outputs taken from one counter that starts at
// the seed.
SeededRNG::SeededRNG(std::uint64_t seed) {
    std::uint64_t counter = seed;
    for (std::uint64_t& word : state_) word = SplitMix64::next(counter);
}

std::uint64_t SeededRNG::next() {
    auto& [s0, s1, s2, s3] = state_;
    // The output is scrambled from s1 before the state moves on.
    const std::uint64_t result = std::rotl(s1 * 5, 7) * 9;
    const std::uint64_t t = s1 << 17;
    s2 ^= s0;
    s3 ^= s1;
    s1 ^= s2;
    s0 ^= s3;
    s2 ^= t;
    s3 = std::rotl(s3, 45);
    return result;
}

std::uint32_t SeededRNG::nextBounded(std::uint32_t bound) {
    std::uint64_t product = static_cast<std::uint64_t>(static_cast<std::uint32_t>(next())) * bound;
    if (static_cast<std::uint32_t>(product) < bound) {
        // threshold is 2^32 mod bound (for example 1 for bound 3); low halves below it are redrawn
        // so every result is equally likely. Because threshold is always below bound, the outer
        // test skips this division on most draws.
        const std::uint32_t threshold = (0u - bound) % bound;
        while (static_cast<std::uint32_t>(product) < threshold)
            product = static_cast<std::uint64_t>(static_cast<std::uint32_t>(next())) * bound;
    }
    return static_cast<std::uint32_t>(product >> 32);
}

float SeededRNG::nextFloat(float lo) {
    // 2^24 + 1 outcomes, so r can be 2^24 and unit can reach exactly 1.0, which makes the upper
    // end of [lo, 1] reachable.
    constexpr std::uint32_t significandValues = (1u << 24) + 1;
    const std::uint32_t r = nextBounded(significandValues);
    const float unit = static_cast<float>(r) * 0x1p-24f;
    const float span = 1.0f - lo;
    const float scaled = span * unit;
    return scaled + lo;
}

}  // namespace vokaline
