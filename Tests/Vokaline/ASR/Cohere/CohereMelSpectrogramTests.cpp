/*
 * Checks CohereMelSpectrogram against a slow reference written here in double precision. The
 * reference uses a Slaney mel filter bank, a symmetric Hann window centred in a power-of-two frame
 * and zero padding of half a frame at each end. It then applies optional pre-emphasis, a plain DFT
 * per frame and the log of each band energy. Each band is normalised over the first n / hopLength
 * frames, and later frames are set to zero. Further tests pin the frame counts, the one-frame and
 * silent cases, padOrTruncate to 3500 frames and the error messages for invalid configurations.
 */
#include "Vokaline/ASR/Cohere/CohereMelSpectrogram.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

using namespace vokaline;

namespace {

using Config = CohereMelSpectrogram::Config;
using Rows = std::vector<std::vector<double>>;

// Sines and a little deterministic noise at 16 kHz.
std::vector<float> cohereTestAudio(size_t count) {
    std::vector<float> audio(count);
    // A linear congruential generator with a fixed seed, so every run sees the same samples.
    uint32_t state = 12345;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits of the state, scaled to [0, 1) and shifted, give noise in [−0.01, 0.01).
        const double noise = (static_cast<double>(state >> 8) / (1 << 24) - 0.5) * 0.02;
        const double t = static_cast<double>(i) / 16000.0;
        audio[i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 440 * t) +
                                      0.2 * std::sin(2 * std::numbers::pi * 2300 * t) + noise);
    }
    return audio;
}

// The Slaney scale in double precision.
double hzToMel(double hz) { return hz < 1000 ? hz * 3 / 200 : 15 + std::log(hz / 1000) / (std::log(6.4) / 27); }
double melToHz(double mel) { return mel < 15 ? mel * 200 / 3 : 1000 * std::exp((mel - 15) * std::log(6.4) / 27); }

// Places nMels + 2 mel points evenly from fMin to fMax. Band m is a triangle from point m to m +
// 2, peaking at m + 1, and is sampled at each bin frequency sampleRate × k / nFFT. Each band is
// scaled by 2 / (upper − lower), so wider bands get lower weights.
Rows referenceFilter(const Config& config, int nFFT) {
    const int bins = nFFT / 2 + 1;
    const double low = hzToMel(config.fMin);
    const double step = (hzToMel(config.fMax) - low) / (config.nMels + 1);
    Rows filter(config.nMels, std::vector<double>(bins, 0.0));
    for (int m = 0; m < config.nMels; ++m) {
        const double lower = melToHz(low + m * step), centre = melToHz(low + (m + 1) * step);
        const double upper = melToHz(low + (m + 2) * step);
        for (int k = 0; k < bins; ++k) {
            const double f = static_cast<double>(config.sampleRate) * k / nFFT;
            // Bins outside the triangle keep weight 0.
            if (f < lower || f > upper) continue;
            // The 1e-10 floor keeps a zero-width slope from dividing by zero.
            const double weight = f <= centre ? (f - lower) / std::max(centre - lower, 1e-10)
                                              : (upper - f) / std::max(upper - centre, 1e-10);
            filter[m][k] = weight * 2 / (upper - lower);
        }
    }
    return filter;
}

// Symmetric Hann window: dividing by length − 1 makes both ends zero. A length of 1 skips the loop
// and leaves a single 0.
std::vector<double> referenceWindow(int length) {
    std::vector<double> window(length, 0.0);
    for (int n = 0; length > 1 && n < length; ++n)
        window[n] = 0.5 * (1 - std::cos(2 * std::numbers::pi * n / (length - 1)));
    return window;
}

// The spectrogram by the textbook steps: a plain DFT per frame, no FFT library.
struct Reference {
    Rows mel;
    int validFrames;
};

Reference referenceSpectrogram(const std::vector<float>& audio, const Config& config) {
    // nFFT is the smallest power of two at least winLength, 512 for 400; the window sits (512 −
    // 400) / 2 = 56 samples into the frame.
    int nFFT = 1;
    while (nFFT < config.winLength) nFFT *= 2;
    const Rows filter = referenceFilter(config, nFFT);
    const std::vector<double> window = referenceWindow(config.winLength);
    const int offset = (nFFT - config.winLength) / 2;
    const long n = static_cast<long>(audio.size());
    const long pad = nFFT / 2;
    // The signal with nFFT / 2 zeros on each side, so frame t is centred on sample t × hopLength.
    std::vector<double> extended(n + 2 * pad, 0.0);
    // Pre-emphasis subtracts preemph times the previous sample; the first sample, and any input
    // shorter than two samples, pass unchanged.
    for (long i = 0; i < n; ++i)
        extended[pad + i] = config.preemph == 0 || n < 2 || i == 0
                                ? audio[i]
                                : static_cast<double>(audio[i]) - config.preemph * static_cast<double>(audio[i - 1]);
    // For 16000 samples, hop 160 and nFFT 512: (16000 + 512 − 512) / 160 + 1 = 101 frames.
    const long frames = (n + 2 * pad - nFFT) / config.hopLength + 1;
    Rows mel(config.nMels, std::vector<double>(frames, 0.0));
    for (long t = 0; t < frames; ++t) {
        std::vector<double> power(nFFT / 2 + 1);
        for (int k = 0; k <= nFFT / 2; ++k) {
            double re = 0, im = 0;
            // Only the winLength windowed samples are summed. The angle uses offset + j, the
            // sample's place in the nFFT frame, so the sum equals a transform of the zero-padded
            // frame.
            for (int j = 0; j < config.winLength; ++j) {
                const double s = extended[t * config.hopLength + offset + j] * window[j];
                const double angle = -2 * std::numbers::pi * k * (offset + j) / nFFT;
                re += s * std::cos(angle);
                im += s * std::sin(angle);
            }
            // A magPower of 2 gives power, and 1 gives magnitude.
            power[k] = std::pow(std::sqrt(re * re + im * im), config.magPower);
        }
        for (int m = 0; m < config.nMels; ++m) {
            double sum = 0;
            for (int k = 0; k <= nFFT / 2; ++k) sum += filter[m][k] * power[k];
            // logZeroGuard keeps the log finite when a band has no energy.
            mel[m][t] = std::log(config.logZeroGuard + sum);
        }
    }
    // Only the first n / hopLength frames count: 100 for 16000 samples, which leaves frame 100
    // past the audio.
    const int valid = static_cast<int>(n / config.hopLength);
    for (auto& band : mel) {
        // With one valid frame or none, normalisation is skipped and the plain logarithms stay.
        if (valid > 1) {
            double mean = 0, squares = 0;
            for (int t = 0; t < valid; ++t) mean += band[t] / valid;
            for (int t = 0; t < valid; ++t) squares += (band[t] - mean) * (band[t] - mean);
            // Sample standard deviation, dividing by valid − 1; cmvnEpsilon makes a constant band
            // come out as 0 instead of dividing by zero.
            const double deviation = std::sqrt(squares / (valid - 1));
            for (int t = 0; t < valid; ++t) band[t] = (band[t] - mean) / (deviation + config.cmvnEpsilon);
        }
        // Frames past the valid ones are zeroed whether or not the band was normalised.
        for (long t = valid; t < frames; ++t) band[t] = 0;
    }
    return {mel, valid};
}

// Uses an absolute tolerance; ASSERT stops at the first mismatch and names its band and frame.
void expectClose(const std::vector<std::vector<float>>& actual, const Rows& expected, double tolerance) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t m = 0; m < actual.size(); ++m) {
        ASSERT_EQ(actual[m].size(), expected[m].size());
        for (size_t t = 0; t < actual[m].size(); ++t)
            ASSERT_NEAR(actual[m][t], expected[m][t], tolerance) << "band " << m << ", frame " << t;
    }
}

Config smallConfig() {
    // The default configuration with 40 bands, which shortens the reference DFT.
    Config config = Config::cohere();
    config.nMels = 40;
    return config;
}

}  // namespace

TEST(CohereMelSpectrogram, WindowAndFilterBankFollowTheSlaneyConstruction) {
    const CohereMelSpectrogram mel(Config::cohere());
    ASSERT_EQ(mel.nFFT(), 512);
    const auto window = referenceWindow(400);
    const auto& padded = mel.paddedWindow();
    ASSERT_EQ(padded.size(), 512u);
    // The 400-point window must occupy indices 56 to 455 of the 512-point window, with zeros
    // elsewhere.
    for (int i = 0; i < 512; ++i) {
        const double expected = i < 56 || i >= 456 ? 0.0 : window[i - 56];
        ASSERT_NEAR(padded[i], expected, 1e-6) << i;
    }
    const Rows filter = referenceFilter(Config::cohere(), 512);
    ASSERT_EQ(mel.melFilter().size(), 128u);
    for (size_t m = 0; m < filter.size(); ++m) {
        double peak = 0;
        for (double weight : filter[m]) peak = std::max(peak, weight);
        ASSERT_GT(peak, 0) << m;
        // The tolerance is relative to each band's peak, since the weights differ in scale from
        // band to band.
        for (size_t k = 0; k < filter[m].size(); ++k)
            ASSERT_NEAR(mel.melFilter()[m][k], filter[m][k], 1e-4 * peak) << "band " << m << ", bin " << k;
    }
    // Below 1000 Hz the scale is linear: band 0's upper edge lies at 2 mel steps.
    EXPECT_EQ(mel.melFilter()[0][0], 0.0f);
}

TEST(CohereMelSpectrogram, MatchesAPlainDftReference) {
    struct Case {
        const char* name;
        size_t samples;
        float preemph;
        float magPower;
    };
    // The three cases cover pre-emphasis on and off, and magnitude rather than power.
    for (const Case c : {Case{"power, pre-emphasis", 4000, 0.97f, 2.0f}, Case{"no pre-emphasis", 4000, 0.0f, 2.0f},
                         Case{"magnitude", 2400, 0.97f, 1.0f}}) {
        SCOPED_TRACE(c.name);
        Config config = smallConfig();
        config.preemph = c.preemph;
        config.magPower = c.magPower;
        const auto audio = cohereTestAudio(c.samples);
        const auto output = CohereMelSpectrogram(config).compute(audio);
        const auto expected = referenceSpectrogram(audio, config);
        EXPECT_EQ(output.validFrames, expected.validFrames);
        expectClose(output.mel, expected.mel, 2e-3);
    }
}

TEST(CohereMelSpectrogram, FrameCountsAndTheFramesPastTheAudio) {
    const CohereMelSpectrogram mel(Config::cohere());
    // One second gives 101 frames, 100 of them valid, so frame 100 is zero in every band.
    const auto second = mel.compute(cohereTestAudio(16000));
    ASSERT_EQ(second.mel.size(), 128u);
    EXPECT_EQ(second.mel[0].size(), 101u);
    EXPECT_EQ(second.validFrames, 100);
    for (const auto& band : second.mel) EXPECT_EQ(band[100], 0.0f);

    // Empty audio still yields one all-zero frame per band and a feature length of 0 after
    // padding.
    const auto empty = mel.compute({});
    EXPECT_EQ(empty.validFrames, 0);
    for (const auto& band : empty.mel) EXPECT_EQ(band, std::vector<float>{0.0f});
    EXPECT_EQ(CohereMelSpectrogram::padOrTruncate(empty.mel, empty.validFrames, 3500).featureLength, 0);

    // Negative sample counts give 0 frames; 319 samples give 319 / 160 = 1.
    EXPECT_EQ(mel.validFrameCount(-5), 0);
    EXPECT_EQ(mel.validFrameCount(319), 1);
}

TEST(CohereMelSpectrogram, OneValidFrameKeepsItsPlainLogarithms) {
    const Config config = smallConfig();
    // 160 and 319 samples both give one valid frame out of two.
    for (size_t samples : {160u, 319u}) {
        const auto audio = cohereTestAudio(samples);
        const auto output = CohereMelSpectrogram(config).compute(audio);
        const auto expected = referenceSpectrogram(audio, config);
        ASSERT_EQ(output.validFrames, 1);
        ASSERT_EQ(output.mel[0].size(), 2u);
        for (size_t m = 0; m < output.mel.size(); ++m) {
            // A relative tolerance, since unnormalised logarithms are not of unit scale.
            EXPECT_NEAR(output.mel[m][0], expected.mel[m][0], 1e-3 * std::abs(expected.mel[m][0]) + 1e-4);
            // A nonzero value shows normalisation did not run on the lone frame.
            EXPECT_NE(output.mel[m][0], 0.0f);
            EXPECT_EQ(output.mel[m][1], 0.0f);
        }
    }
}

TEST(CohereMelSpectrogram, ConstantBandsNormaliseToZeroAndOneSampleSkipsPreEmphasis) {
    // Silence makes each band constant, so its deviation is 0 and every value normalises to 0
    // rather than NaN.
    const auto silence = CohereMelSpectrogram(smallConfig()).compute(std::vector<float>(3200, 0.0f));
    for (const auto& band : silence.mel)
        for (float value : band) ASSERT_EQ(value, 0.0f);

    Config off = smallConfig();
    off.preemph = 0;
    const std::vector<float> one{0.5f};
    // A single sample has no predecessor, so pre-emphasis must leave it as it is.
    EXPECT_EQ(CohereMelSpectrogram(smallConfig()).compute(one).mel, CohereMelSpectrogram(off).compute(one).mel);
}

TEST(CohereMelSpectrogram, PadOrTruncateFitsTheEncoderLength) {
    const CohereMelSpectrogram mel(Config::cohere());
    // 600000 samples give 3750 valid frames out of 3751.
    const auto long_ = mel.compute(cohereTestAudio(600000));
    ASSERT_EQ(long_.mel[0].size(), 3751u);
    EXPECT_EQ(long_.validFrames, 3750);
    // Truncation keeps the first 3500 frames of each band unchanged and reports 3500.
    const auto cut = CohereMelSpectrogram::padOrTruncate(long_.mel, long_.validFrames, 3500);
    EXPECT_EQ(cut.featureLength, 3500);
    for (size_t m = 0; m < cut.mel.size(); ++m)
        ASSERT_EQ(cut.mel[m], std::vector<float>(long_.mel[m].begin(), long_.mel[m].begin() + 3500));

    // Padding appends zeros to each band and keeps the feature length at the valid count, 2, not
    // the padded 4.
    const auto padded = CohereMelSpectrogram::padOrTruncate({{1, 2}, {3, 4}}, 2, 4);
    EXPECT_EQ(padded.mel, (std::vector<std::vector<float>>{{1, 2, 0, 0}, {3, 4, 0, 0}}));
    EXPECT_EQ(padded.featureLength, 2);
    // With no bands the feature length is 0, even though 5 valid frames are claimed.
    EXPECT_EQ(CohereMelSpectrogram::padOrTruncate({}, 5, 3500).featureLength, 0);
}

TEST(CohereMelSpectrogram, RefusesConfigurationsOutOfRange) {
    struct Case {
        Config config;
        const char* message;
    };
    // Builds the default configuration with one field changed.
    auto with = [](auto change) {
        Config config = Config::cohere();
        change(config);
        return config;
    };
    // Each message names the rejected field and its value; winLength is refused above 2^24.
    const Case cases[] = {
        {with([](Config& c) { c.hopLength = 0; }), "Invalid mel configuration: hopLength = 0"},
        {with([](Config& c) { c.nMels = -3; }), "Invalid mel configuration: nMels = -3"},
        {with([](Config& c) { c.sampleRate = 0; }), "Invalid mel configuration: sampleRate = 0"},
        {with([](Config& c) { c.winLength = 0; }), "Invalid mel configuration: winLength = 0"},
        {with([](Config& c) { c.winLength = (1 << 24) + 1; }), "Invalid mel configuration: winLength = 16777217"},
    };
    // Construction must throw; reaching ADD_FAILURE means the value was accepted.
    for (const Case& c : cases) {
        try {
            CohereMelSpectrogram mel(c.config);
            ADD_FAILURE() << c.message << " was accepted";
        } catch (const CohereMelSpectrogramError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    // A one-point window has a one-point transform and all-zero weights.
    const CohereMelSpectrogram tiny(with([](Config& c) { c.winLength = 1; }));
    EXPECT_EQ(tiny.nFFT(), 1);
    // Empty input still gives one frame per band.
    EXPECT_EQ(tiny.compute({}).mel[0].size(), 1u);
}
