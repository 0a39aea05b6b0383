/*
 * Checks the two sources of randomness the diffusion sampler is given: the noise-level schedule
 * and the seeded Gaussian noise stream. The schedule test pins exact values for the project
 * constants and refuses too few steps. The noise tests pin exact draws per seed and how far the
 * state moves. They also check that batched and single draws agree, that copies continue on their
 * own, and that many draws have the mean and variance of a standard normal.
 */
#include "Vokaline/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2DiffusionSchedule.h"
#include "Vokaline/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.h"
#include "Vokaline/TTS/StyleTTS2/StyleTTS2Constants.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vokaline;

// The schedule holds one more value than the step count: it starts at sigmaMax, falls to sigmaMin
// and ends with an exact zero, so the project constants give six values.
TEST(StyleTTS2DiffusionSchedule, FallsFromSigmaMaxToSigmaMinThenZero) {
    const std::vector<double> sigmas =
        StyleTTS2DiffusionSchedule::karrasSigmas(StyleTTS2Constants::diffusionSteps, StyleTTS2Constants::sigmaMin,
                                                 StyleTTS2Constants::sigmaMax, StyleTTS2Constants::rhoSchedule);
    const std::vector<double> expected = {3.0, 0.557915, 0.0703622, 0.00475782, 0.0001};
    ASSERT_EQ(sigmas.size(), 6u);
    // The tolerance scales with each value, so the last entry, 0.0001, is held to within 1e-9
    // rather than 1e-5.
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(sigmas[i], expected[i], expected[i] * 1e-5) << i;
    EXPECT_EQ(sigmas[5], 0.0);

    // With two steps only the two ends and the trailing zero remain, whatever rho is.
    const std::vector<double> two = StyleTTS2DiffusionSchedule::karrasSigmas(2, 0.0001, 3.0, 9.0);
    ASSERT_EQ(two.size(), 3u);
    EXPECT_NEAR(two[0], 3.0, 1e-12);
    EXPECT_NEAR(two[1], 0.0001, 1e-16);
    EXPECT_EQ(two[2], 0.0);

    // Fewer than two steps are refused, zero and negative counts included.
    for (const int steps : {1, 0, -3})
        EXPECT_THROW(StyleTTS2DiffusionSchedule::karrasSigmas(steps, 0.0001, 3.0, 9.0), std::invalid_argument);
}

TEST(StyleTTS2NoiseSource, GivesTheSeedsStandardNormalSequence) {
    const std::vector<std::pair<std::uint64_t, std::vector<float>>> cases = {
        {42, {0.41472f, -0.89189f, 1.72959f}},
        {1, {-0.02825f, -0.22792f, 0.10309f}},
    };
    for (const auto& [seed, values] : cases) {
        StyleTTS2NoiseSource source(seed);
        for (const float value : values) EXPECT_NEAR(source.nextGaussian(), value, 1e-5) << seed;
        // Two draws per value, whatever the values were.
        EXPECT_EQ(source.state(), seed + 6 * 0x9E3779B97F4A7C15ull);
    }
}

TEST(StyleTTS2NoiseSource, EqualSeedsGiveEqualSequencesAndArraysMatchSingleDraws) {
    StyleTTS2NoiseSource zero(0);
    StyleTTS2NoiseSource replacement(0xDEADBEEFCAFEBABEull);
    // A zero seed gives the same stream as the seed held in replacement.
    EXPECT_EQ(zero.nextGaussianArray(1000), replacement.nextGaussianArray(1000));

    StyleTTS2NoiseSource single(7);
    StyleTTS2NoiseSource batch(7);
    const std::vector<float> singles{single.nextGaussian(), single.nextGaussian(), single.nextGaussian()};
    EXPECT_EQ(batch.nextGaussianArray(3), singles);
    StyleTTS2NoiseSource copy = batch;  // continues on its own from the same point
    EXPECT_EQ(copy.nextGaussian(), batch.nextGaussian());

    const std::uint64_t before = batch.state();
    // Asking for no values returns an empty vector and leaves the state alone; a negative count
    // throws, also without moving the state.
    EXPECT_TRUE(batch.nextGaussianArray(0).empty());
    EXPECT_EQ(batch.state(), before);
    EXPECT_THROW(batch.nextGaussianArray(-1), std::invalid_argument);
    EXPECT_EQ(batch.state(), before);

    StyleTTS2NoiseSource other(8);
    EXPECT_NE(StyleTTS2NoiseSource(7).nextGaussianArray(4), other.nextGaussianArray(4));
}

TEST(StyleTTS2NoiseSource, ValuesLookStandardNormal) {
    StyleTTS2NoiseSource source(12345);
    const std::vector<float> values = source.nextGaussianArray(100000);
    double sum = 0;
    double squares = 0;
    for (const float value : values) {
        ASSERT_TRUE(std::isfinite(value));
        sum += value;
        squares += static_cast<double>(value) * value;
    }
    const double mean = sum / values.size();
    // With 100000 draws the standard error of the mean is about 0.003, so the 0.02 bound leaves
    // wide room.
    EXPECT_NEAR(mean, 0.0, 0.02);
    EXPECT_NEAR(squares / values.size() - mean * mean, 1.0, 0.02);
}
