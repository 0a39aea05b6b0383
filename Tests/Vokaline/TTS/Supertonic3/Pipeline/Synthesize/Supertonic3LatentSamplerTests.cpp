/*
 * Tests for the Supertonic-3 latent sampler, which turns predicted durations into a batch of
 * Gaussian noise latents and a frame mask. Unless a test passes its own values, each one uses
 * 44100-sample audio, 512-sample frames and 6 × 24 = 144 channels. The tests feed a deterministic
 * uniform source so values can be checked exactly. They cover mask layout, sizing by the longest
 * duration, the order of uniform draws and the unseeded default source. They also cover the range
 * checks made before any memory or random number is used.
 */
#include "Vokaline/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3Error.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

using namespace vokaline;
namespace sampler = Supertonic3LatentSampler;

namespace {

// Fixes every sampling argument except the durations and the uniform source.
sampler::NoisyLatent sampleLatent(const std::vector<float>& durations, const std::function<float()>& rng) {
    return sampler::sampleNoisyLatent(durations, 44100, 512, 6, 24, rng);
}

// A constant 0.5 makes each element sqrt(-2 ln 0.5) · cos(π) ≈ -1.1774.
float constant() { return 0.5f; }

}  // namespace

TEST(Supertonic3LatentSampler, MasksRowByRow) {
    // Rows are concatenated: length 3 in width 4 gives 1, 1, 1, 0, and length 5 is clipped to all
    // ones.
    EXPECT_EQ(sampler::mask({3, 5}, 4), (std::vector<float>{1, 1, 1, 0, 1, 1, 1, 1}));
    EXPECT_EQ(sampler::mask({0, 2}, 0), std::vector<float>{});
}

TEST(Supertonic3LatentSampler, SizesTheLatentByTheLongestDurationAndZeroesTheRest) {
    const auto one = sampleLatent({1.0f}, constant);
    // 1 s is 44100 / 512 ≈ 86.1 frames; divided by 6 and rounded up that gives length 15, and 144
    // × 15 = 2160 values.
    EXPECT_EQ(std::make_tuple(one.bsz, one.channels, one.length), std::make_tuple(1, 144, 15));
    ASSERT_EQ(one.noisyLatent.size(), 2160u);
    EXPECT_EQ(one.latentMask, std::vector<float>(15, 1.0f));
    for (const float value : one.noisyLatent) ASSERT_NEAR(value, -1.1774f, 1e-4f);

    // 0.5 s rounds up to 8 frames, so the shorter item's frames 8 to 14 are zeroed; its data
    // starts after the first item's 144 × 15 values.
    const auto two = sampleLatent({1.0f, 0.5f}, constant);
    ASSERT_EQ(two.length, 15);
    ASSERT_EQ(two.noisyLatent.size(), 2u * 144 * 15);
    for (int channel = 0; channel < 144; ++channel)
        for (int frame = 0; frame < 15; ++frame) {
            const float first = two.noisyLatent[static_cast<std::size_t>(channel * 15 + frame)];
            const float second = two.noisyLatent[static_cast<std::size_t>((144 + channel) * 15 + frame)];
            ASSERT_NE(first, 0.0f);
            ASSERT_EQ(second == 0.0f, frame >= 8) << channel << " " << frame;
        }
    std::vector<float> secondMask(15, 0.0f);
    std::fill_n(secondMask.begin(), 8, 1.0f);
    EXPECT_EQ(std::vector<float>(two.latentMask.begin() + 15, two.latentMask.end()), secondMask);

    // Zero durations give a zero length and empty buffers, not an error.
    const auto silent = sampleLatent({0.0f, 0.0f}, constant);
    EXPECT_EQ(silent.length, 0);
    EXPECT_TRUE(silent.noisyLatent.empty());
    EXPECT_TRUE(silent.latentMask.empty());
    EXPECT_EQ(sampleLatent({}, constant).bsz, 0);
}

TEST(Supertonic3LatentSampler, DrawsTwoUniformsPerElementFirstU1ThenU2) {
    int calls = 0;
    // Odd-numbered calls return u1 and even-numbered calls return u2, so each element takes its
    // two draws in that order.
    const auto latent = sampleLatent({1.0f, 0.5f}, [&] { return ++calls % 2 == 1 ? 0.0f : 0.25f; });
    EXPECT_EQ(calls, 2 * 2 * 144 * 15);  // zeroed frames draw too
    // u1 = 0 is floored at 0.0001, u2 = 0.25 gives cos(π / 2) ≈ 0.
    EXPECT_NEAR(latent.noisyLatent[0], 0.0f, 1e-5f);
    const auto extreme = sampleLatent({0.1f}, [] { return 0.0f; });
    // With every draw 0, u1 is floored at 0.0001 and cos(0) = 1, so each value is sqrt(-2 ln
    // 0.0001) ≈ 4.2919, the largest magnitude the floor allows.
    for (const float value : extreme.noisyLatent) EXPECT_NEAR(value, std::sqrt(-2 * std::log(0.0001f)), 1e-4f);
    EXPECT_LE(std::abs(extreme.noisyLatent[0]), 4.2920f);
}

TEST(Supertonic3LatentSampler, TheDefaultSourceIsUnseededAndUniform) {
    const auto first = sampler::sampleNoisyLatent({0.5f}, 44100, 512, 6, 24);
    const auto second = sampler::sampleNoisyLatent({0.5f}, 44100, 512, 6, 24);
    // Two unseeded runs must differ, and 1000 draws must stay in [0, 1).
    EXPECT_NE(first.noisyLatent, second.noisyLatent);
    for (int i = 0; i < 1000; ++i) {
        const float value = sampler::uniformRandom();
        ASSERT_GE(value, 0.0f);
        ASSERT_LT(value, 1.0f);
    }
}

TEST(Supertonic3LatentSampler, RefusesDurationsAndLatentsOutOfRangeBeforeAllocating) {
    const std::vector<std::pair<float, std::string>> cases = {
        {std::numeric_limits<float>::infinity(), "duration inf out of range"},
        {std::numeric_limits<float>::quiet_NaN(), "duration nan out of range"},
        {-0.5f, "duration -0.50 out of range"},
        {600.5f, "duration 600.50 out of range"},
    };
    // Each bad duration sits second in the batch, so the check covers every item and not just the
    // first; finite values are printed with two decimals.
    for (const auto& [duration, message] : cases) {
        try {
            sampleLatent({1.0f, duration}, constant);
            ADD_FAILURE() << message;
        } catch (const Supertonic3Error& error) {
            EXPECT_EQ(error.kind(), Supertonic3Error::Kind::inferenceFailed);
            EXPECT_EQ(error.text(), "duration_predictor");
            EXPECT_EQ(error.underlying(), message);
        }
    }
    // 600 s gives ceil(600 · 44100 / 512 / 6) = 8614 frames.
    EXPECT_EQ(sampleLatent({600.0f}, constant).length, 8614);  // the longest duration allowed

    int calls = 0;
    try {
        // 600 s in 512-sample frames of 4096 channels: 51,680 frames × 4096 > 2^27.
        sampler::sampleNoisyLatent({600.0f}, 44100, 512, 1, 4096, [&] { return ++calls, 0.5f; });
        ADD_FAILURE();
    } catch (const Supertonic3Error& error) {
        EXPECT_EQ(error.underlying(), "latent of 211681280 elements exceeds the limit of 134217728");
    }
    // No draw was made, so the size check runs before sampling.
    EXPECT_EQ(calls, 0);
}
