/*
 * Checks the speech post-processing filters: rumble removal, the high shelf called deEss and
 * high-frequency smoothing, plus the chain that applies them in place to float buffers at 24 kHz.
 * Helpers make a half-amplitude sine and measure the level change over the second half of a
 * buffer, after the filter has settled. The tests pin the shelf coefficients through its impulse
 * response, the order of the chain, when the shelf is skipped, which buffers and samples are left
 * untouched, and the gain at chosen frequencies.
 */
#include "Vokaline/TTS/Shared/AudioPostProcessor.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

namespace vokaline {
namespace {

// Shared by the tone generator and every filter call, so each frequency maps to the same phase
// steps on both sides.
constexpr float rate = 24000.0f;

// The default count of 24000 is one second of sound, long enough for the settled second half to
// dominate.
std::vector<float> toneAt(double frequency, size_t count = 24000) {
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i) {
        samples[i] =
            static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
    }
    return samples;
}

// The level change in decibels over the second half, once the filter has settled.
double steadyGainDb(const std::vector<float>& input, const std::vector<float>& output) {
    // Both sums add squared samples, so the result is an energy ratio. Half the energy, for
    // example, gives about -3 dB.
    double in = 0, out = 0;
    for (size_t i = input.size() / 2; i < input.size(); ++i) {
        in += static_cast<double>(input[i]) * input[i];
        out += static_cast<double>(output[i]) * output[i];
    }
    return 10.0 * std::log10(out / in);
}

// Positive means the 80 Hz rumble filter made the tone quieter.
double rumbleLossDb(double frequency) {
    const std::vector<float> input = toneAt(frequency);
    std::vector<float> output = input;
    AudioPostProcessor::removeRumble(output, rate, 80.0f);
    return -steadyGainDb(input, output);
}

TEST(AudioPostProcessor, ShelfHasTheCookbookCoefficients) {
    // The impulse response of y = b0 x + b1 x' + b2 x'' - a1 y' - a2 y'' from the expected coefficients.
    const double b0 = 0.8413951, b1 = 0.0850316, b2 = 0.1458188, a1 = -0.1010604, a2 = 0.1733059;
    std::vector<double> expected(8);
    for (size_t n = 0; n < expected.size(); ++n) {
        // Booleans converted to doubles make a unit impulse at n = 0, so the recursion yields the
        // filter's impulse response.
        const double x0 = n == 0, x1 = n == 1, x2 = n == 2;
        const double y1 = n >= 1 ? expected[n - 1] : 0, y2 = n >= 2 ? expected[n - 2] : 0;
        expected[n] = b0 * x0 + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    }
    std::vector<float> impulse(8, 0.0f);
    impulse[0] = 1.0f;
    // The corner is 6000 Hz and the gain -3 dB; a tolerance of 1e-6 leaves room for float rounding
    // in the filter.
    AudioPostProcessor::deEss(impulse, rate, 6000.0f, -3.0f);
    for (size_t n = 0; n < impulse.size(); ++n) EXPECT_NEAR(impulse[n], expected[n], 1e-6) << "sample " << n;

    // The first output is b0 times the first input.
    std::vector<float> scaled = {2.0f, 0.0f, 0.0f};
    AudioPostProcessor::deEss(scaled, rate, 6000.0f, -3.0f);
    EXPECT_NEAR(scaled[0], 2.0 * b0, 2e-6);
}

TEST(AudioPostProcessor, ChainRunsTheShelfOnlyForACutOfThreeSamplesOrMore) {
    const std::vector<float> input = toneAt(5000, 64);
    std::vector<float> rumbleOnly = input;
    AudioPostProcessor::removeRumble(rumbleOnly, rate, 80.0f);
    // Zero, a positive amount and NaN all give rumble removal alone, so only a negative amount, a
    // cut, adds the shelf.
    for (float amount : {0.0f, 3.0f, std::numeric_limits<float>::quiet_NaN()}) {
        std::vector<float> chained = input;
        AudioPostProcessor::applyTtsPostProcessing(chained, rate, amount, false);
        EXPECT_EQ(chained, rumbleOnly) << amount;
    }
    // Exact equality shows the chain's order: rumble, then the shelf with the amount as its gain,
    // then 10 kHz smoothing when the last flag is true.
    std::vector<float> shelved = rumbleOnly;
    AudioPostProcessor::deEss(shelved, rate, 6000.0f, -3.0f);
    std::vector<float> chained = input;
    AudioPostProcessor::applyTtsPostProcessing(chained, rate, -3.0f, false);
    EXPECT_EQ(chained, shelved);
    AudioPostProcessor::smoothHighFrequencies(shelved, rate, 10000.0f);
    chained = input;
    AudioPostProcessor::applyTtsPostProcessing(chained, rate, -3.0f, true);
    EXPECT_EQ(chained, shelved);

    // Two samples: rumble and smoothing, no shelf.
    std::vector<float> two = {0.25f, -0.5f};
    std::vector<float> expected = two;
    AudioPostProcessor::removeRumble(expected, rate, 80.0f);
    AudioPostProcessor::smoothHighFrequencies(expected, rate, 10000.0f);
    AudioPostProcessor::applyTtsPostProcessing(two, rate, -3.0f, true);
    EXPECT_EQ(two, expected);
    // The smoothing did change the second sample, so this equality is not only the trivial case of
    // nothing happening.
    EXPECT_NE(two[1], -0.5f);
}

TEST(AudioPostProcessor, ShortBuffersAndTheFirstSampleAreLeftAlone) {
    // Empty and one-sample buffers pass through every stage unchanged; the shelf also leaves a
    // two-sample buffer alone.
    for (const std::vector<float>& original : {std::vector<float>{}, std::vector<float>{0.75f}}) {
        std::vector<float> samples = original;
        AudioPostProcessor::applyTtsPostProcessing(samples, rate, -3.0f, true);
        AudioPostProcessor::deEss(samples, rate, 6000.0f, -6.0f);
        AudioPostProcessor::removeRumble(samples, rate, 80.0f);
        AudioPostProcessor::smoothHighFrequencies(samples, rate, 10000.0f);
        EXPECT_EQ(samples, original);
    }
    std::vector<float> pair = {0.75f, 0.1f};
    AudioPostProcessor::deEss(pair, rate, 6000.0f, -6.0f);
    EXPECT_EQ(pair, (std::vector<float>{0.75f, 0.1f}));

    std::vector<float> samples = toneAt(3000, 32);
    // The first sample is set apart from the tone to show that both the rumble and smoothing
    // stages keep it exactly.
    samples[0] = 0.9f;
    AudioPostProcessor::removeRumble(samples, rate, 80.0f);
    EXPECT_EQ(samples[0], 0.9f);
    AudioPostProcessor::smoothHighFrequencies(samples, rate, 10000.0f);
    EXPECT_EQ(samples[0], 0.9f);
}

TEST(AudioPostProcessor, RumbleFilterRemovesDirectCurrentAndLowTones) {
    // A constant is removed completely from the second sample on, while the first sample stays as
    // it was.
    std::vector<float> constant(100, 0.4f);
    AudioPostProcessor::removeRumble(constant, rate, 80.0f);
    EXPECT_EQ(constant[0], 0.4f);
    for (size_t i = 1; i < constant.size(); ++i) ASSERT_EQ(constant[i], 0.0f) << i;

    // 50 Hz lies below the 80 Hz cutoff and loses over 3 dB, while 1000 Hz loses under half a
    // decibel.
    EXPECT_GT(rumbleLossDb(50), 3.0);
    EXPECT_LT(rumbleLossDb(1000), 0.5);
}

TEST(AudioPostProcessor, ShelfCutsOrBoostsHighTonesByItsGain) {
    // 10 kHz lies above the 6 kHz corner, so it is cut by about the shelf's 3 dB, and a positive
    // gain boosts it instead.
    const std::vector<float> input = toneAt(10000);
    std::vector<float> cut = input;
    AudioPostProcessor::deEss(cut, rate, 6000.0f, -3.0f);
    const double loss = -steadyGainDb(input, cut);
    EXPECT_GT(loss, 2.5);
    EXPECT_LT(loss, 3.5);

    std::vector<float> boosted = input;
    AudioPostProcessor::deEss(boosted, rate, 6000.0f, 3.0f);
    EXPECT_GT(steadyGainDb(input, boosted), 2.5);
}

}  // namespace
}  // namespace vokaline
