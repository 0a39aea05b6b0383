// Speech segments from per-chunk probabilities: window i covers samples
// 4096 i ..< 4096 (i + 1). With the defaults the detector's threshold T is
// 0.85, the derived negative threshold N 0.70000005, a pause closes after
// 12000 samples, speech shorter than 2400 samples is dropped and 1600
// samples of padding go on each side.
#include "VadTestSupport.h"
#include "Vokaline/VAD/Detail/SpeechSampleRanges.h"
#include "Vokaline/VAD/VadManager.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

using namespace vokaline;
using Fields = VadSegmentationConfig::Fields;
using Ranges = std::vector<std::pair<int64_t, int64_t>>;

namespace {

// A detector built from true and a configuration, with no model, shared by every segmentation
// case. segmentSpeech on ready-made results runs on it without a model.
const VadManager& detectorWithoutModel() {
    static const VadManager detector(true, VadConfig::defaultConfig());
    return detector;
}

// Each probability becomes one window's VadResult. The other fields are the same for every window,
// so only the probability differs.
std::vector<VadResult> resultsOf(const std::vector<float>& probabilities) {
    std::vector<VadResult> results;
    for (float p : probabilities) results.push_back({p, false, 0, VadState::initial()});
    return results;
}

// Segment times are turned back into samples at 16 kHz with rounding, so 0.156 s becomes 2496.
Ranges sampleRanges(const std::vector<VadSegment>& segments) {
    Ranges ranges;
    for (const auto& s : segments)
        ranges.emplace_back(std::llround(s.startTime * 16000), std::llround(s.endTime * 16000));
    return ranges;
}

// Segments the given probabilities over total samples, using the fields if given and the default
// fields otherwise.
Ranges segmented(const std::vector<float>& probabilities, int64_t total, const Fields& fields = {}) {
    return sampleRanges(
        detectorWithoutModel().segmentSpeech(resultsOf(probabilities), total, VadSegmentationConfig(fields)));
}

}  // namespace

TEST(VadSegmentation, SpeechRulesWithTheDefaults) {
    struct Case {
        const char* name;
        std::vector<float> probabilities;
        int64_t total;
        Ranges expected;
    };
    // First case: speech starts in window 1 at 4096 and is padded back to 2496. The pause starts
    // at 16384; at window 7's start, 28672, it has lasted 12288 ≥ 12000 samples, so speech ends at
    // 16384 + 1600 = 17984. The second speech starts at 32768 − 1600 = 31168, and its single quiet
    // window is too short, so it runs to the end. In the last-window cases, window 2 holds total −
    // 8192 samples: 2400 meets the minimum, 2399 does not.
    const std::vector<Case> cases = {
        {"a pause of 12288 samples closes the first speech; the second runs to the end",
         {0.1f, 0.9f, 0.95f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.9f, 0.9f, 0.1f},
         45056,
         {{2496, 17984}, {31168, 45056}}},
        {"a last window kept with 2400 samples left", {0.1f, 0.1f, 0.9f}, 8192 + 2400, {{6592, 10592}}},
        {"a last window dropped with 2399 samples left", {0.1f, 0.1f, 0.9f}, 8192 + 2399, {}},
        {"a window between N and T keeps the pause's start", {0.9f, 0.1f, 0.8f, 0.1f, 0.1f}, 20480, {{0, 5696}}},
        {"a window between N and T starts nothing", {0.1f, 0.8f, 0.84f, 0.1f}, 16384, {}},
        {"N itself is no pause, just below it is",
         {0.9f, 0.70000005f, 0.70000005f, 0.70000005f, 0.70000005f},
         20480,
         {{0, 20480}}},
        {"a pause too short to close", {0.9f, 0.1f, 0.1f, 0.1f, 0.9f}, 20480, {{0, 20480}}},
        {"segments stay within a signal shorter than its windows", {0.9f, 0.9f, 0.9f}, 5000, {{0, 5000}}},
        {"no samples", {0.9f}, 0, {}},
        {"a negative length", {0.9f}, -5, {}},
        {"no windows", {}, 4096, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(segmented(c.probabilities, c.total), c.expected);
    }
    // 0.7 in float lies below 0.70000005, so the windows that held speech in the case before now
    // form a pause of 12288 samples. Speech ends at 4096 + 1600.
    EXPECT_EQ(segmented({0.9f, 0.7f, 0.7f, 0.7f, 0.7f}, 20480), (Ranges{{0, 5696}})) << "0.7 lies below N";
}

TEST(VadSegmentation, SplittingAtTheLengthLimit) {
    // One second of speech at most: 16000 − 4096 − 2 × 1600 = 8704 samples.
    const Fields oneSecond{.maxSpeechDuration = 1.0};
    // Two seconds (24704 samples) and two pauses inside the speech: A of two
    // windows and B of one, both above the split threshold unless noted.
    const Fields twoSeconds{.maxSpeechDuration = 2.0};
    // The same two-second limit, but the split takes the latest remembered pause instead of the
    // longest.
    Fields latest = twoSeconds;
    latest.useMaxPossibleSilenceAtMaxSpeech = false;
    struct Case {
        const char* name;
        std::vector<float> probabilities;
        Fields fields;
        Ranges expected;
    };
    // Each expected value carries the 1600-sample padding. A cut at 12288 ends at 13888, and a
    // restart at 16384 begins at 14784. In the two-second cases, pause A (windows 1–2) gives 4096
    // + 1600 = 5696 and 12288 − 1600 = 10688, and pause B (window 4) gives 17984 and 18880. At 0.5
    // the longest pause, A, is chosen; at 0.2, B is below the split threshold and wins.
    const std::vector<Case> cases = {
        {"no remembered pause: cut at the window, next speech from a later one",
         {0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f},
         oneSecond,
         {{0, 13888}, {14784, 24576}}},
        {"cut at the pause, a new speech from where it ended",
         {0.9f, 0.1f, 0.9f, 0.9f, 0.9f},
         oneSecond,
         {{0, 5696}, {6592, 20480}}},
        {"a pause ending at the current window ends the speech",
         {0.9f, 0.1f, 0.1f, 0.9f, 0.9f},
         oneSecond,
         {{0, 5696}, {14784, 20480}}},
        {"without a quiet pause the longest",
         {0.9f, 0.5f, 0.5f, 0.9f, 0.5f, 0.9f, 0.9f, 0.9f},
         twoSeconds,
         {{0, 5696}, {10688, 32768}}},
        {"or, when asked, the latest",
         {0.9f, 0.5f, 0.5f, 0.9f, 0.5f, 0.9f, 0.9f, 0.9f},
         latest,
         {{0, 17984}, {18880, 32768}}},
        {"a quiet pause wins over a longer one",
         {0.9f, 0.5f, 0.5f, 0.9f, 0.2f, 0.9f, 0.9f, 0.9f},
         twoSeconds,
         {{0, 17984}, {18880, 32768}}},
        {"no limit", {0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f}, {.maxSpeechDuration = INFINITY}, {{0, 24576}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each signal is whole windows long, probabilities.size() × 4096 samples.
        EXPECT_EQ(segmented(c.probabilities, static_cast<int64_t>(c.probabilities.size()) * 4096, c.fields),
                  c.expected);
    }
}

TEST(VadSegmentation, NeighboursCloserThanTwicePaddingMeetInTheMiddle) {
    using vad_detail::SampleRange;
    struct Case {
        const char* name;
        std::vector<SampleRange> speeches;
        int64_t length;
        int64_t padding;
        std::vector<SampleRange> expected;
    };
    // The even gap 9096 − 5000 = 4096 is below 2 × 3000, so both ends move to its middle, 5000 +
    // 2048 = 7048. The odd gap of 4097 gives the second range a start of 7049, leaving one sample
    // in neither range. A range starting past the length is dropped, and padding is clamped to [0,
    // length] even at the int64 maximum.
    const std::vector<Case> cases = {
        {"even gap", {{1000, 5000}, {9096, 12000}}, 20000, 3000, {{0, 7048}, {7048, 15000}}},
        {"odd gap leaves one sample", {{1000, 5000}, {9097, 12000}}, 20000, 3000, {{0, 7048}, {7049, 15000}}},
        {"wide gap", {{4000, 5000}, {12000, 13000}}, 14000, 1000, {{3000, 6000}, {11000, 14000}}},
        {"ranges past the end are dropped", {{0, 100}, {300, 400}}, 200, 10, {{0, 110}}},
        {"huge padding", {{10, 20}}, 50, std::numeric_limits<int64_t>::max(), {{0, 50}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // padSpeechRanges is called directly on sample ranges here, without windows or thresholds.
        EXPECT_EQ(vad_detail::padSpeechRanges(c.speeches, c.length, c.padding), c.expected);
    }
    // Through the whole path: a pause closes at once and 0.2 s of padding
    // (3200 samples) closes the 4096-sample gap.
    EXPECT_EQ(segmented({0.9f, 0.9f, 0.1f, 0.9f, 0.9f}, 20480, {.minSilenceDuration = 0, .speechPadding = 0.2}),
              (Ranges{{0, 10240}, {10240, 20480}}));
    // Endless padding and silence: one speech over the whole signal, no overflow.
    EXPECT_EQ(segmented({0.1f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, 28672,
                        {.minSilenceDuration = INFINITY, .speechPadding = INFINITY}),
              (Ranges{{0, 28672}}));
}

TEST(VadSegmentation, ThresholdsFollowTheConfiguration) {
    const VadSegmentationConfig defaults;
    // With no explicit negative threshold, N is T − 0.15 in float, floored at 0.01. So 0.1 gives
    // 0.01, and 0.17 gives 0.17 − 0.15 because that lies above the floor.
    EXPECT_EQ(defaults.effectiveNegativeThreshold(0.85f), 0.70000005f);
    EXPECT_EQ(defaults.effectiveNegativeThreshold(0.1f), 0.01f) << "raised to the floor";
    EXPECT_EQ(defaults.effectiveNegativeThreshold(0.17f), 0.17f - 0.15f) << "above the floor";
    // Without an explicit negative threshold, the positive threshold is the detector's own,
    // unchanged.
    EXPECT_EQ(defaults.positiveThreshold(0.6f), 0.6f);

    // An explicit N fixes both thresholds: T becomes N + 0.15, and the 0.95 case shows T is capped
    // at 1.0.
    const VadSegmentationConfig explicitNegative(Fields{.negativeThreshold = 0.3f});
    EXPECT_EQ(explicitNegative.effectiveNegativeThreshold(0.85f), 0.3f);
    EXPECT_EQ(explicitNegative.positiveThreshold(0.85f), 0.45000002f);
    EXPECT_EQ(VadSegmentationConfig(Fields{.negativeThreshold = 0.95f}).positiveThreshold(0.5f), 1.0f);

    // With an explicit negative threshold the detector's own no longer counts.
    EXPECT_EQ(segmented({0.5f, 0.5f}, 8192, {.negativeThreshold = 0.3f}), (Ranges{{0, 8192}}));
    // 0.45 lies below T = 0.45000002, so nothing starts, while the 0.5 windows above did start
    // speech.
    EXPECT_EQ(segmented({0.45f, 0.45f}, 8192, {.negativeThreshold = 0.3f}), Ranges{});
}

TEST(VadSegmentation, InvalidConfigurationsAreRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const float nanf = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        Fields fields;
        const char* field;
    };
    // Refused values are negative durations, padding, thresholds and offsets; a zero maximum; a
    // maximum of 1e300 seconds; a split threshold above 1; and NaN in each field tested with it.
    const std::vector<Case> cases = {
        {{.minSpeechDuration = -0.1}, "minSpeechDuration"},
        {{.minSpeechDuration = nan}, "minSpeechDuration"},
        {{.minSilenceDuration = -1}, "minSilenceDuration"},
        {{.maxSpeechDuration = 0}, "maxSpeechDuration"},
        {{.maxSpeechDuration = nan}, "maxSpeechDuration"},
        {{.maxSpeechDuration = 1e300}, "maxSpeechDuration"},
        {{.speechPadding = -0.5}, "speechPadding"},
        {{.silenceThresholdForSplit = 1.5f}, "silenceThresholdForSplit"},
        {{.silenceThresholdForSplit = nanf}, "silenceThresholdForSplit"},
        {{.negativeThreshold = -0.1f}, "negativeThreshold"},
        {{.negativeThreshold = nanf}, "negativeThreshold"},
        {{.negativeThresholdOffset = -0.15f}, "negativeThresholdOffset"},
        {{.minSilenceAtMaxSpeech = -1}, "minSilenceAtMaxSpeech"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        // A case passes only if construction throws std::invalid_argument whose message names the
        // field. Constructing without a throw is reported as a failure.
        try {
            VadSegmentationConfig config(c.fields);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(c.field), std::string::npos) << error.what();
        }
    }
    // The edges of each range are valid.
    EXPECT_NO_THROW(VadSegmentationConfig(Fields{.minSpeechDuration = 0,
                                                 .minSilenceDuration = 0,
                                                 .maxSpeechDuration = INFINITY,
                                                 .speechPadding = INFINITY,
                                                 .silenceThresholdForSplit = 1,
                                                 .negativeThreshold = 0,
                                                 .negativeThresholdOffset = 0,
                                                 .minSilenceAtMaxSpeech = 0}));
    // The default minimum pause used at the length limit is 0.098 s.
    EXPECT_EQ(VadSegmentationConfig::defaultConfig().fields().minSilenceAtMaxSpeech, 0.098);
}

TEST(VadSegmentation, SegmentsOfASignalAndTheirSamples) {
    // Unlike the cases above, this runs the scripted model on real samples, so probabilities come
    // from processing the signal.
    VadManager detector(VadConfig::defaultConfig(), lorvane::testing::scriptedVadModel());
    const std::vector<float> probabilities = {0.1f, 0.9f, 0.95f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.9f, 0.9f, 0.1f};
    auto samples = lorvane::testing::scriptedSignal(probabilities);
    // Later samples of each chunk are numbered so slices show where they came from.
    for (size_t i = 0; i < samples.size(); ++i) {
        if (i % 4096 != 0) samples[i] = static_cast<float>(i);
    }
    const auto segments = detector.segmentSpeech(samples);
    EXPECT_EQ(sampleRanges(segments), (Ranges{{2496, 17984}, {31168, 45056}}));
    // 2496 / 16000 = 0.156 s and 17984 / 16000 = 1.124 s.
    EXPECT_DOUBLE_EQ(segments[0].startTime, 0.156);
    EXPECT_DOUBLE_EQ(segments[0].endTime, 1.124);
    EXPECT_EQ(segments[1].sampleCount(), 45056 - 31168);

    // segmentSpeechAudio must return exactly the samples between each segment's startSample and
    // endSample, which the numbered samples make visible.
    const auto pieces = detector.segmentSpeechAudio(samples);
    ASSERT_EQ(pieces.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        const auto start = static_cast<ptrdiff_t>(segments[k].startSample());
        const auto end = static_cast<ptrdiff_t>(segments[k].endSample());
        EXPECT_EQ(pieces[k], std::vector<float>(samples.begin() + start, samples.begin() + end));
    }
    // An empty signal gives no segments, and two quiet chunks give no audio pieces.
    EXPECT_TRUE(detector.segmentSpeech(std::vector<float>{}).empty());
    EXPECT_TRUE(detector.segmentSpeechAudio(lorvane::testing::scriptedSignal({0.1f, 0.1f})).empty());
}
