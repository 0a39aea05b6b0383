/*
 * Checks StyleTTS2MelExtractor, which turns audio samples into a log-mel spectrogram, against a
 * double-precision reference built from the definition. The extractor is made from the
 * StyleTTS2Constants mel settings, and the reference hard-codes the values the tests expect them
 * to hold. The output is band-major: mel[band * frames + frame]. Further tests pin the frame count
 * for any length, NaN and overflow behaviour, clamped reflect padding, the window and filter-bank
 * layout, and rejection of bad settings.
 */
#include "Vokaline/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.h"
#include "Vokaline/TTS/StyleTTS2/StyleTTS2Constants.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include <gtest/gtest.h>

using namespace vokaline;
namespace constants = StyleTTS2Constants;
using Floats = std::vector<float>;

namespace {

StyleTTS2MelExtractor makeExtractor() {
    return StyleTTS2MelExtractor(constants::melNFFT, constants::melWinLength, constants::melHopLength,
                                 constants::melNMels, constants::melFilterSampleRate, constants::melLogMean,
                                 constants::melLogStd, constants::melLogEpsilon);
}

// The output for zero energy, (ln 1e-5 + 4) / 4, about -1.878. Silence must land here.
const double floorValue = (std::log(1e-5) + 4.0) / 4.0;

// The spectrogram in double precision, straight from its definition: a
// reflect-padded centred grid, the periodic Hann window (with the engine's
// single-precision constant), a direct DFT, HTK mel triangles laid out for
// 16 kHz, ln(1e-5 + energy), mean −4 and deviation 4.
std::vector<double> referenceMel(const Floats& audio, int& frames) {
    // 1025 frequency bins, and 1024 samples of padding on each side so that frame j is centred on
    // sample j * 300.
    constexpr int nFFT = 2048, win = 1200, hop = 300, mels = 80, bins = nFFT / 2 + 1, pad = nFFT / 2;
    const long n = static_cast<long>(audio.size());
    std::vector<double> padded;
    // The left pad mirrors around sample 0 without repeating it, clamped to the last sample when
    // the audio is shorter than the pad.
    for (long i = 0; i < pad; ++i) padded.push_back(audio[std::min(n - 1, pad - i)]);
    padded.insert(padded.end(), audio.begin(), audio.end());
    // The right pad mirrors back from the second-to-last sample and clamps at sample 0.
    for (long m = 0; m < pad; ++m) padded.push_back(audio[std::max(n - 2 - m, 0L)]);
    std::vector<double> window(nFFT, 0.0);
    // The 1200-point window starts at (2048 - 1200) / 2 = 424, so indices 424 to 1623 carry it and
    // the rest are zero.
    for (int i = 0; i < win; ++i)
        window[(nFFT - win) / 2 + i] = 0.5 * (1.0 - std::cos(i * static_cast<double>(6.283185f) / win));

    const auto hzToMel = [](double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); };
    const double melMax = hzToMel(8000.0);
    std::vector<double> hz(mels + 2);
    // 82 edge frequencies, equally spaced in mel from 0 to melMax, give 80 overlapping triangles.
    for (int i = 0; i < mels + 2; ++i) hz[i] = 700.0 * (std::pow(10.0, melMax * i / (mels + 1) / 2595.0) - 1.0);
    // Since phase = k * i mod 2048, these tables give exact DFT twiddles without large cosine
    // arguments.
    std::vector<double> cosines(nFFT), sines(nFFT);
    for (int i = 0; i < nFFT; ++i) {
        cosines[i] = std::cos(2.0 * std::numbers::pi * i / nFFT);
        sines[i] = std::sin(2.0 * std::numbers::pi * i / nFFT);
    }

    // The padded length is n + 2048, so frames = n / 300 + 1; for example, 2700 samples give 10
    // frames.
    frames = static_cast<int>((padded.size() - nFFT) / hop + 1);
    std::vector<double> mel(static_cast<size_t>(mels) * frames);
    std::vector<double> power(bins);
    for (int j = 0; j < frames; ++j) {
        for (int k = 0; k < bins; ++k) {
            double re = 0, im = 0;
            for (int i = 0; i < nFFT; ++i) {
                const double x = padded[static_cast<size_t>(j) * hop + i] * window[i];
                const int phase = static_cast<int>((static_cast<long>(k) * i) % nFFT);
                re += x * cosines[phase];
                im -= x * sines[phase];
            }
            power[k] = re * re + im * im;
        }
        for (int m = 0; m < mels; ++m) {
            double energy = 0;
            for (int k = 0; k < bins; ++k) {
                // Bin spacing is 16000 / 2048 = 7.8125 Hz.
                const double f = k * 16000.0 / nFFT;
                double weight = 0;
                // Band m rises from hz[m] to a peak of 1 at hz[m + 1] and falls to zero at hz[m +
                // 2].
                if (f >= hz[m] && f <= hz[m + 2])
                    weight =
                        f <= hz[m + 1] ? (f - hz[m]) / (hz[m + 1] - hz[m]) : (hz[m + 2] - f) / (hz[m + 2] - hz[m + 1]);
                energy += weight * power[k];
            }
            // Band-major, matching the extractor's layout.
            mel[static_cast<size_t>(m) * frames + j] = (std::log(1e-5 + energy) + 4.0) / 4.0;
        }
    }
    return mel;
}

}  // namespace

TEST(StyleTTS2MelExtractor, MatchesTheDefinitionOnToneAndNoise) {
    const StyleTTS2MelExtractor extractor = makeExtractor();
    Floats tone(6000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * std::sin(2.0f * std::numbers::pi_v<float> * 440.0f * i / 24000.0f);
    Floats noise(2700);  // ten frames
    std::mt19937 random(11);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    for (float& sample : noise) sample = uniform(random);

    for (const Floats* audio : {&tone, &noise}) {
        int frames = 0;
        const std::vector<double> expected = referenceMel(*audio, frames);
        const StyleTTS2MelExtractor::Result result = extractor.compute(*audio);
        ASSERT_EQ(result.frames, frames);
        ASSERT_EQ(result.mel.size(), expected.size());
        // 1e-3 allows for the extractor's single-precision arithmetic against the double
        // reference.
        for (size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(result.mel[i], expected[i], 1e-3) << i;
    }
    // Band-major: band 3 of frame 5 of the ten frames.
    int frames = 0;
    const std::vector<double> expected = referenceMel(noise, frames);
    EXPECT_NEAR(extractor.compute(noise).mel[35], expected[3 * 10 + 5], 1e-3);
}

TEST(StyleTTS2MelExtractor, GivesOneFramePerHopPlusOneForAnyLength) {
    const StyleTTS2MelExtractor extractor = makeExtractor();
    // n / 300 + 1 frames: 299 gives 1, 300 gives 2, 1024 gives 4, and empty audio still gives one
    // frame of padding.
    const std::vector<std::pair<size_t, int>> cases = {{24000, 81}, {0, 1},   {1, 1},   {299, 1},
                                                       {300, 2},    {500, 2}, {1024, 4}};
    for (const auto& [samples, frames] : cases) {
        const StyleTTS2MelExtractor::Result result = extractor.compute(Floats(samples, 0.25f));
        EXPECT_EQ(result.frames, frames) << samples;
        EXPECT_EQ(result.mel.size(), static_cast<size_t>(frames) * 80) << samples;
        for (const float value : result.mel) ASSERT_TRUE(std::isfinite(value)) << samples;
    }
    // Silence sits on the floor of the scale.
    for (const size_t samples : {0, 700})
        for (const float value : extractor.compute(Floats(samples, 0.0f)).mel) ASSERT_NEAR(value, floorValue, 1e-6);
}

TEST(StyleTTS2MelExtractor, SurvivesNotANumberAndHugeSamples) {
    const StyleTTS2MelExtractor extractor = makeExtractor();
    Floats audio(3000, 0.1f);
    audio[1500] = std::numeric_limits<float>::quiet_NaN();
    const StyleTTS2MelExtractor::Result withNaN = extractor.compute(audio);
    // 3000 / 300 + 1 = 11 frames. mel[5] is band 0 of frame 5, centred on sample 1500, and frame 0
    // spans only samples up to 1023.
    EXPECT_EQ(withNaN.frames, 11);
    EXPECT_TRUE(std::isnan(withNaN.mel[5]));  // frame 5 holds the sample
    EXPECT_TRUE(std::isfinite(withNaN.mel[0]));
    // The energy of 1e30 samples overflows, and the log reports positive infinity rather than NaN.
    const StyleTTS2MelExtractor::Result huge = extractor.compute(Floats(3000, 1e30f));
    EXPECT_EQ(huge.frames, 11);
    EXPECT_EQ(huge.mel[0], std::numeric_limits<float>::infinity());
}

TEST(StyleTTS2MelExtractor, PadsByClampedReflection) {
    // A single sample clamps to itself on both sides, and empty input pads with zeros.
    EXPECT_EQ(StyleTTS2MelExtractor::reflectPad(Floats{0.7f}, 1024), Floats(2049, 0.7f));
    EXPECT_EQ(StyleTTS2MelExtractor::reflectPad(Floats{}, 3), Floats(6, 0.0f));
    EXPECT_EQ(StyleTTS2MelExtractor::reflectPad(Floats{1, 2, 3, 4}, 0), (Floats{1, 2, 3, 4}));
    // {1,2,3,4} with pad 2 mirrors to 3,2 on the left and 3,2 on the right, leaving the edge
    // samples unrepeated.
    EXPECT_EQ(StyleTTS2MelExtractor::reflectPad(Floats{1, 2, 3, 4}, 2), (Floats{3, 2, 1, 2, 3, 4, 3, 2}));

    Floats ramp(500);
    for (int i = 0; i < 500; ++i) ramp[i] = static_cast<float>(i);
    const Floats padded = StyleTTS2MelExtractor::reflectPad(ramp, 1024);
    ASSERT_EQ(padded.size(), 2548u);
    // pad - i exceeds 499 for i < 525, so the first 526 entries clamp to the last sample.
    for (int i = 0; i < 526; ++i) ASSERT_EQ(padded[i], 499.0f) << i;
    for (int i = 526; i < 1024; ++i) ASSERT_EQ(padded[i], static_cast<float>(1024 - i)) << i;  // 498 down to 1
    for (int i = 0; i < 500; ++i) ASSERT_EQ(padded[1024 + i], ramp[i]);
    // The right pad runs 498 down to 0, then stays at 0 for the rest.
    for (int m = 0; m < 1024; ++m) ASSERT_EQ(padded[1524 + m], static_cast<float>(std::max(498 - m, 0))) << m;
}

TEST(StyleTTS2MelExtractor, CentresTheWindowAndLaysOutTheFilterBank) {
    const StyleTTS2MelExtractor extractor = makeExtractor();
    const Floats& window = extractor.window();
    ASSERT_EQ(window.size(), 2048u);
    // The window is zero up to 424 and from 1624 on, peaks at 1 at the centre, 1024, and is first
    // nonzero at 425.
    for (int i = 0; i <= 424; ++i) ASSERT_EQ(window[i], 0.0f) << i;
    for (int i = 1624; i < 2048; ++i) ASSERT_EQ(window[i], 0.0f) << i;
    EXPECT_NEAR(window[1024], 1.0f, 1e-6f);
    EXPECT_GT(window[425], 0.0f);

    const Floats& bank = extractor.melFilterbank();
    ASSERT_EQ(extractor.nFreqBins(), 1025);
    ASSERT_EQ(bank.size(), 80u * 1025);
    const float melMax = 2595.0f * std::log10(1.0f + 8000.0f / 700.0f);
    const float hz2 = 700.0f * (std::pow(10.0f, melMax * (2.0f / 81.0f) / 2595.0f) - 1.0f);
    // The first bin above the top edge of band 0. Band 0 must be positive somewhere below it and
    // zero from it up.
    const int firstAbove = static_cast<int>(std::floor(hz2 / 7.8125f)) + 1;
    EXPECT_GT(*std::max_element(bank.begin(), bank.begin() + firstAbove), 0.0f);
    for (int k = firstAbove; k < 1025; ++k) ASSERT_EQ(bank[k], 0.0f) << k;
    for (int m = 0; m < 80; ++m) {
        // Bin 0 is 0 Hz, which gets no weight in any band; every band peaks in (0, 1].
        ASSERT_EQ(bank[m * 1025], 0.0f) << m;
        const float peak = *std::max_element(bank.begin() + m * 1025, bank.begin() + (m + 1) * 1025);
        ASSERT_GT(peak, 0.0f) << m;
        ASSERT_LE(peak, 1.0f) << m;
    }
}

TEST(StyleTTS2MelExtractor, RefusesSettingsThatBreakItsBuffers) {
    // Each row must throw invalid_argument naming the setting: nFFT at or below 0, winLength above
    // nFFT or negative, hopLength at or below 0.
    const std::vector<std::tuple<int, int, int, std::string>> cases = {
        {0, 0, 300, "nFFT"},          {-8, 0, 300, "nFFT"},         {2048, 2049, 300, "winLength"},
        {2048, 1200, 0, "hopLength"}, {2048, -1, 300, "winLength"},
    };
    for (const auto& [nFFT, win, hop, setting] : cases) {
        try {
            StyleTTS2MelExtractor(nFFT, win, hop, 80, 16000, -4.0f, 4.0f, 1e-5f);
            ADD_FAILURE() << setting << " accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(setting), std::string::npos) << error.what();
        }
    }
}
