/*
 * Pins SplitMix64. next adds increment to a caller-held 64-bit state and returns mix of the new
 * state, so three calls from zero leave the state at three increments.
 */
#include "Vokaline/TTS/Shared/SplitMix64.h"

#include <gtest/gtest.h>

namespace vokaline {
namespace {

TEST(SplitMix64, CounterFromZeroGivesTheGeneratorsKnownSequence) {
    std::uint64_t state = 0;
    EXPECT_EQ(SplitMix64::next(state), 0xE220A8397B1DCDAFull);
    EXPECT_EQ(SplitMix64::next(state), 0x6E789E6AA1B965F4ull);
    EXPECT_EQ(SplitMix64::next(state), 0x06C45D188009454Full);
    EXPECT_EQ(state, 3 * SplitMix64::increment);
}

TEST(SplitMix64, CounterWrapsModulo64Bits) {
    // Adding increment to all ones wraps modulo 2^64 to increment - 1.
    std::uint64_t state = ~0ull;
    const std::uint64_t value = SplitMix64::next(state);
    EXPECT_EQ(state, SplitMix64::increment - 1);
    EXPECT_EQ(value, SplitMix64::mix(SplitMix64::increment - 1));
}

}  // namespace
}  // namespace vokaline
