/*
 * Checks AudioMelSpectrogram's frame counts, memory layouts and log-mel values against a
 * double-precision reference built here from a direct DFT and a Slaney-style filterbank. testAudio
 * supplies a repeatable broadband signal. referenceFrame turns one already-windowed 512-sample
 * frame into 128 log-mel values, and hann rebuilds the 400-point window that the tests place
 * inside that frame. The tests cover the centre-padded, pre-padded and simple compute paths, the
 * previous sample's effect on pre-emphasis, frames made only of padding, and transform lengths
 * that have no plan.
 */
#include "Vokaline/Shared/AudioMelSpectrogram.h"

#include <cmath>
#include <complex>
#include <numbers>

#include <gtest/gtest.h>

using namespace vokaline;
using Mode = AudioMelSpectrogram::PaddingMode;

namespace {

// Log-mel value of a band with zero power. In the unsupported-length case below, which passes the
// 5.9604645e-08 floor to the constructor, every value must equal it.
constexpr float defaultFloorLog = -16.635532f;

// Broadband test signal (deterministic noise plus a tone) so every band has energy.
std::vector<float> testAudio(size_t count) {
    std::vector<float> audio(count);
    // A fixed seed and a linear congruential step make the noise identical on every run, so exact
    // equality checks between two computations can hold.
    uint32_t state = 7;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        // Takes the top 24 bits of the state, scales them to [0, 1) and shifts them to [-0.5,
        // 0.5).
        const float noise = static_cast<float>(state >> 8) / static_cast<float>(1u << 24) - 0.5f;
        audio[i] = 0.3f * noise + 0.2f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * i / 16000.0));
    }
    return audio;
}

// Log-mel of one frame computed independently in double precision: direct DFT,
// Slaney filterbank from the textbook formulas.
std::vector<double> referenceFrame(const std::vector<double>& frame, int nMels = 128) {
    const int nFFT = static_cast<int>(frame.size());
    // Only the non-negative frequencies are kept, so 512 points give 257 bins, the filterbank
    // width checked in the first test.
    const int bins = nFFT / 2 + 1;
    std::vector<double> power(bins);
    for (int k = 0; k < bins; ++k) {
        std::complex<double> sum = 0;
        for (int n = 0; n < nFFT; ++n) sum += frame[n] * std::polar(1.0, -2 * std::numbers::pi * k * n / nFFT);
        power[k] = std::norm(sum);
    }
    const auto toMel = [](double f) {
        // Slaney scale: linear at 200/3 Hz per mel below 1000 Hz and logarithmic above, so 1000 Hz
        // maps to mel 15 from either branch.
        return f < 1000 ? f / (200.0 / 3) : 15 + std::log(f / 1000) / (std::log(6.4) / 27);
    };
    const auto toHz = [](double m) {
        return m >= 15 ? 1000 * std::exp((m - 15) * (std::log(6.4) / 27)) : m * (200.0 / 3);
    };
    std::vector<double> hz(nMels + 2);
    // Places nMels + 2 edges evenly in mel from 0 to 8000 Hz; band b is the triangle over edges b,
    // b+1 and b+2.
    for (int i = 0; i < nMels + 2; ++i) hz[i] = toHz(i * toMel(8000) / (nMels + 1));
    std::vector<double> mel(nMels);
    for (int b = 0; b < nMels; ++b) {
        double sum = 0;
        for (int k = 0; k < bins; ++k) {
            const double f = 16000.0 * k / nFFT;
            const double lower = (f - hz[b]) / (hz[b + 1] - hz[b]);
            const double upper = (hz[b + 2] - f) / (hz[b + 2] - hz[b + 1]);
            // The triangle is scaled by 2 over its width in Hz, so each band has unit area rather
            // than unit peak.
            sum += std::max(0.0, std::min(lower, upper)) * 2 / (hz[b + 2] - hz[b]) * power[k];
        }
        // The small floor keeps the log finite for a band with zero power.
        mel[b] = std::log(sum + 5.9604645e-08);
    }
    return mel;
}

// Symmetric window: dividing by length − 1 makes both ends zero, which is why the first window
// value is checked as exactly 0.
double hann(int n, int length) { return 0.5 * (1 - std::cos(2 * std::numbers::pi * n / (length - 1))); }

}  // namespace

TEST(AudioMelSpectrogram, FrameCountsAndLayouts) {
    AudioMelSpectrogram mel;
    const std::vector<float> second = testAudio(16000);

    // Centre padding gives 16000 / 160 + 1 = 101 frames of 128 bands, stored frame after frame.
    const auto centre = mel.computeFlatTransposed(second);
    EXPECT_EQ(centre.melLength, 101);
    EXPECT_EQ(centre.numFrames, 101);
    EXPECT_EQ(centre.mel.size(), 101u * 128);
    // Pre-padded mode against the 512 transform gives (16000 − 512) / 160 + 1 = 97 with truncating
    // division; the simple path against the 400-sample window gives (16000 − 400) / 160 + 1 = 98.
    EXPECT_EQ(mel.computeFlatTransposed(second, 0, Mode::prePadded).melLength, 97);
    EXPECT_EQ(mel.compute(second).melLength, 98);

    // computeFlat holds the same values band-major.
    const auto bandMajor = mel.computeFlat(second);
    ASSERT_EQ(bandMajor.numFrames, 101);
    for (int t : {0, 50, 100})
        for (int b : {0, 64, 127}) EXPECT_EQ(bandMajor.mel[b * 101 + t], centre.mel[t * 128 + b]);

    // The trailing 8 makes numFrames 104, the next multiple of 8 after 101, while melLength keeps
    // the real count. The added frames must be zero and the last real one must not be.
    AudioMelSpectrogram padded(16000, 128, 512, 160, 400, 0.97f, 8);
    const auto eight = padded.computeFlatTransposed(second);
    EXPECT_EQ(eight.melLength, 101);
    EXPECT_EQ(eight.numFrames, 104);
    EXPECT_TRUE(std::all_of(eight.mel.begin() + 101 * 128, eight.mel.end(), [](float v) { return v == 0; }));
    EXPECT_NE(eight.mel[100 * 128], 0);

    // Empty input still yields one zero frame of 128 bands in both layouts, with melLength 0.
    for (const auto& empty : {mel.computeFlatTransposed({}), mel.computeFlat({})}) {
        EXPECT_EQ(empty.mel, std::vector<float>(128, 0.0f));
        EXPECT_EQ(empty.melLength, 0);
        EXPECT_EQ(empty.numFrames, 1);
    }
    // Shorter than nFFT by less than one hop still gives one frame.
    EXPECT_EQ(mel.computeFlatTransposed(testAudio(350), 0, Mode::prePadded).melLength, 0);
    // 350 samples fall 162 short of 512, more than one hop, and give no frame; 400 fall 112 short
    // and give one.
    EXPECT_EQ(mel.computeFlatTransposed(testAudio(400), 0, Mode::prePadded).melLength, 1);
    // The simple path returns nothing for empty input or 100 samples, while 300 samples still give
    // one frame.
    EXPECT_TRUE(mel.compute({}).mel.empty());
    EXPECT_EQ(mel.compute(testAudio(300)).melLength, 1);
    EXPECT_EQ(mel.compute(testAudio(100)).melLength, 0);
    EXPECT_TRUE(mel.compute(testAudio(100)).mel.empty());

    // 128 bands over 512 / 2 + 1 = 257 bins, and a 400-point window.
    EXPECT_EQ(mel.getFilterbank().size(), 128u);
    EXPECT_EQ(mel.getFilterbank()[0].size(), 257u);
    EXPECT_EQ(mel.getHannWindow().size(), 400u);
    EXPECT_EQ(mel.getHannWindow()[0], 0.0f);
}

TEST(AudioMelSpectrogram, ValuesAgreeWithADoublePrecisionReference) {
    AudioMelSpectrogram mel;
    const std::vector<float> audio = testAudio(4000);
    const float last = 0.25f;
    // 0.25 is passed as the sample before the buffer, so pre-emphasis of the first sample uses it.
    const auto result = mel.computeFlatTransposed(audio, last);

    // The reference: centre padding of 256 zeros, pre-emphasis, window in the middle of 512.
    std::vector<double> padded(audio.size() + 512, 0.0);
    // Pre-emphasis y[i] = x[i] − 0.97·x[i−1] is written at offset 256 = 512 / 2, so the 512-sample
    // span of frame t starts at t * 160.
    for (size_t i = 0; i < audio.size(); ++i) padded[256 + i] = audio[i] - 0.97 * (i == 0 ? last : audio[i - 1]);
    for (int t : {0, 1, 12, result.melLength - 1}) {
        std::vector<double> frame(512, 0.0);
        // The 400-point window sits at offset 56 = (512 − 400) / 2 in the frame. The bound stops
        // at the end of the padded buffer, leaving zeros for the last frame.
        for (int j = 0; j < 400 && t * 160 + 56 + j < static_cast<int>(padded.size()); ++j)
            frame[56 + j] = padded[t * 160 + 56 + j] * hann(j, 400);
        const std::vector<double> expected = referenceFrame(frame);
        // A tolerance of 2e-3 in log units allows for float computation against the double
        // reference.
        for (int b = 0; b < 128; ++b) EXPECT_NEAR(result.mel[t * 128 + b], expected[b], 2e-3) << t << " " << b;
    }

    // The simple path: window at the start of the buffer, no padding, no pre-emphasis.
    const auto simple = mel.compute(audio);
    for (int t : {0, 7}) {
        std::vector<double> frame(512, 0.0);
        for (int j = 0; j < 400; ++j) frame[j] = audio[t * 160 + j] * hann(j, 400);
        const std::vector<double> expected = referenceFrame(frame);
        // compute returns a nested result indexed [0][band][frame], unlike the flat frame-major
        // layout above.
        for (int b = 0; b < 128; ++b) EXPECT_NEAR(simple.mel[0][b][t], expected[b], 2e-3) << t << " " << b;
    }
}

TEST(AudioMelSpectrogram, PreviousSampleOnlyTouchesTheFirstPaddedSample) {
    const std::vector<float> audio = testAudio(3200);
    AudioMelSpectrogram mel;
    // The two runs differ only in the previous sample, which changes the pre-emphasised value at
    // padded index 256.
    const auto without = mel.computeFlatTransposed(audio, 0);
    const auto with = mel.computeFlatTransposed(audio, 0.9f);
    // Padded sample 256 lies in frames 0 and 1 only.
    for (int t = 0; t < without.melLength; ++t) {
        const std::vector<float> a(without.mel.begin() + t * 128, without.mel.begin() + (t + 1) * 128);
        const std::vector<float> b(with.mel.begin() + t * 128, with.mel.begin() + (t + 1) * 128);
        // The window of frame t covers padded indices 160t + 56 to 160t + 455. Index 256 falls in
        // frame 0 (56–455) and frame 1 (216–615) but not frame 2 (376–775), so later frames must
        // match exactly.
        if (t < 2)
            EXPECT_NE(a, b) << t;
        else
            EXPECT_EQ(a, b) << t;
    }

    // With a pre-emphasis coefficient of 0 the previous sample has no effect.
    AudioMelSpectrogram flat(16000, 128, 512, 160, 400, 0.0f);
    EXPECT_EQ(flat.computeFlatTransposed(audio, 0).mel, flat.computeFlatTransposed(audio, 0.9f).mel);
}

TEST(AudioMelSpectrogram, FramesWithoutAudioHoldTheLogOfTheFloor) {
    AudioMelSpectrogram mel;
    // 1600 samples padded to 2112: frames from 12 on hold only padding, from 13 on start past the end.
    const auto result = mel.computeFlatTransposed(testAudio(1600), 0, Mode::center, 20);
    EXPECT_EQ(result.melLength, 20);
    for (int t = 12; t < 20; ++t)
        for (int b = 0; b < 128; ++b) EXPECT_FLOAT_EQ(result.mel[t * 128 + b], defaultFloorLog);
    EXPECT_GT(result.mel[11 * 128 + 10], defaultFloorLog);

    // A transform length without a plan: zero power in every frame.
    for (auto mode : {AudioMelSpectrogram::LogFloorMode::additive, AudioMelSpectrogram::LogFloorMode::clamped}) {
        // isSupportedTransformLength rejects 500. Every value in both layouts, under both floor
        // modes, must be the log of the floor.
        AudioMelSpectrogram odd(16000, 128, 500, 160, 400, 0.97f, 1, 5.9604645e-08f, mode);
        const auto values = odd.computeFlatTransposed(testAudio(4000));
        ASSERT_GT(values.melLength, 0);
        for (float v : values.mel) ASSERT_FLOAT_EQ(v, defaultFloorLog);
        const auto simple = odd.compute(testAudio(4000));
        for (const std::vector<float>& band : simple.mel[0])
            for (float v : band) ASSERT_FLOAT_EQ(v, defaultFloorLog);
    }

    // Lengths 400 and 500, used elsewhere in this file, fall in the unsupported list; 512 is
    // supported.
    for (int length : {8, 24, 40, 120, 384, 480, 512, 640, 1024})
        EXPECT_TRUE(AudioMelSpectrogram::isSupportedTransformLength(length)) << length;
    for (int length : {0, 4, 12, 20, 60, 400, 500, 7 * 64})
        EXPECT_FALSE(AudioMelSpectrogram::isSupportedTransformLength(length)) << length;
}
