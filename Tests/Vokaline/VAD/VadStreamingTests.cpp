// Speech events on a stream of pieces, on the scripted model (a piece of
// constant value p has the probability p). Defaults: T 0.85, N 0.70000005,
// 1600 samples of padding, a pause ends speech after 12000 samples.
#include "VadTestSupport.h"
#include "Vokaline/VAD/VadError.h"
#include "Vokaline/VAD/VadManager.h"

#include <cmath>

#include <gtest/gtest.h>

using namespace vokaline;
using EventKind = VadStreamEvent::Kind;

namespace {

// One event as the test sees it: the index of the piece that produced it, its kind and its sample
// index.
struct Event {
    size_t piece;
    EventKind kind;
    int64_t sampleIndex;
    friend bool operator==(const Event&, const Event&) = default;
};

std::ostream& operator<<(std::ostream& out, const Event& e) {
    return out << "(piece " << e.piece << ", " << (e.kind == EventKind::speechStart ? "start" : "end") << " at "
               << e.sampleIndex << ")";
}

// A detector on the scripted model with the given threshold T, running on the CPU only.
VadManager thresholdDetector(float threshold = 0.85f) {
    return VadManager(VadConfig{threshold, false, coreml::MLComputeUnits::cpuOnly},
                      lorvane::testing::scriptedVadModel());
}

// Feeds one piece of 4096 samples per probability and records each event with its piece index.
// Called without a resolution, every event must come without a time.
std::vector<Event> streamedEvents(VadManager& detector, const std::vector<float>& probabilities,
                            const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig()) {
    std::vector<Event> events;
    VadStreamState state = detector.makeStreamState();
    for (size_t i = 0; i < probabilities.size(); ++i) {
        const auto result = detector.processStreamingChunk(std::vector<float>(4096, probabilities[i]), state, config);
        EXPECT_EQ(result.probability, probabilities[i]);
        if (result.event) {
            events.push_back({i, result.event->kind, result.event->sampleIndex});
            EXPECT_EQ(result.event->isStart(), result.event->kind == EventKind::speechStart);
            EXPECT_EQ(result.event->isEnd(), result.event->kind == EventKind::speechEnd);
            EXPECT_FALSE(result.event->time.has_value());
        }
        // Each call takes the state the previous one returned. Without this, every piece would
        // start again from the initial state.
        state = result.state;
    }
    return events;
}

}  // namespace

TEST(VadStreaming, EventsWithTheDefaults) {
    struct Case {
        const char* name;
        std::vector<float> probabilities;
        std::vector<Event> expected;
    };
    // A start is moved back 1600 samples and clamped at 0. The end comes once the pause, from its
    // first quiet piece to the current piece's start, reaches 12000. For example, a pause from
    // 8192 meets piece 5 at 20480, 12288 later, and ends at 8192 + 1600. A piece at T restarts the
    // pause at 12288, so the end waits for piece 6 at 24576.
    const std::vector<Case> cases = {
        {"a first piece at T starts at 0", {0.85f}, {{0, EventKind::speechStart, 0}}},
        {"the end comes with the fourth quiet piece",
         {0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f},
         {{0, EventKind::speechStart, 0}, {5, EventKind::speechEnd, 8192 + 1600}}},
        {"a later start is padded", {0.1f, 0.1f, 0.9f}, {{2, EventKind::speechStart, 8192 - 1600}}},
        {"a piece between N and T neither ends nor resets the pause",
         {0.9f, 0.1f, 0.8f, 0.1f, 0.1f},
         {{0, EventKind::speechStart, 0}, {4, EventKind::speechEnd, 4096 + 1600}}},
        {"a piece at T resets it",
         {0.9f, 0.1f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f},
         {{0, EventKind::speechStart, 0}, {6, EventKind::speechEnd, 12288 + 1600}}},
        {"quiet and middling pieces start nothing", {0.1f, 0.8f, 0.84f, 0.0f}, {}},
        {"speech again after an end",
         {0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.9f},
         {{0, EventKind::speechStart, 0}, {4, EventKind::speechEnd, 4096 + 1600}, {5, EventKind::speechStart, 20480 - 1600}}},
    };
    // One detector serves every case, and each case starts from a fresh stream state.
    auto detector = thresholdDetector();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(streamedEvents(detector, c.probabilities), c.expected);
    }
}

TEST(VadStreaming, AnExplicitNegativeThresholdSetsBothThresholds) {
    const VadSegmentationConfig config(VadSegmentationConfig::Fields{.negativeThreshold = 0.3f});
    // A high and a low detector threshold give the same events, because the explicit N sets both
    // thresholds.
    for (float detectorThreshold : {0.85f, 0.2f}) {
        SCOPED_TRACE(detectorThreshold);
        auto detector = thresholdDetector(detectorThreshold);
        // T = 0.3 + 0.15 = 0.45000002: 0.45 stays below it.
        EXPECT_EQ(streamedEvents(detector, {0.45f}, config), std::vector<Event>{});
        EXPECT_EQ(streamedEvents(detector, {0.46f}, config), (std::vector<Event>{{0, EventKind::speechStart, 0}}));
        // N = 0.3: pieces at 0.3 hold the speech, pieces below end it.
        EXPECT_EQ(streamedEvents(detector, {0.46f, 0.3f, 0.3f, 0.3f, 0.3f}, config),
                  (std::vector<Event>{{0, EventKind::speechStart, 0}}));
        EXPECT_EQ(streamedEvents(detector, {0.46f, 0.29f, 0.29f, 0.29f, 0.29f}, config),
                  (std::vector<Event>{{0, EventKind::speechStart, 0}, {4, EventKind::speechEnd, 4096 + 1600}}));
    }
}

TEST(VadStreaming, EndlessPaddingAndSilence) {
    auto detector = thresholdDetector();
    // Infinite padding moves the start back to 0, and an infinite minimum pause never ends the
    // speech.
    const VadSegmentationConfig endless(
        VadSegmentationConfig::Fields{.minSilenceDuration = INFINITY, .speechPadding = INFINITY});
    EXPECT_EQ(streamedEvents(detector, {0.1f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, endless),
              (std::vector<Event>{{1, EventKind::speechStart, 0}}));
}

TEST(VadStreaming, EventTimesInSeconds) {
    auto detector = thresholdDetector();
    // One quiet piece comes first, so the speech piece starts at 4096 and its padded start is
    // 2496.
    const auto quiet = detector.processStreamingChunk(std::vector<float>(4096, 0.1f), detector.makeStreamState());
    // The time is 2496 / 16000 = 0.156 s rounded to resolution decimals: 0.2 at 1, 0.156 at 3 and
    // 0.0 at 0.
    for (const auto& [resolution, time] : {std::pair{1, 0.2}, std::pair{3, 0.156}, std::pair{0, 0.0}}) {
        const auto result = detector.processStreamingChunk(std::vector<float>(4096, 0.9f), quiet.state,
                                                           VadSegmentationConfig::defaultConfig(), true, resolution);
        ASSERT_TRUE(result.event);
        EXPECT_EQ(result.event->sampleIndex, 2496);
        EXPECT_EQ(result.event->time, time) << "resolution " << resolution;
    }
}

TEST(VadStreaming, TheStateCountsThePiecesAsGiven) {
    auto detector = thresholdDetector();
    VadStreamState state = detector.makeStreamState();
    EXPECT_EQ(state, VadStreamState::initial());
    const std::vector<float> samples(5000, 0.9f);
    // processedSamples adds each piece's length as given, not a fixed 4096: 5000, then 6000, and
    // the empty piece adds nothing.
    for (const auto& [length, processed] : {std::pair{5000, 5000}, std::pair{1000, 6000}, std::pair{0, 6000}}) {
        const auto result =
            detector.processStreamingChunk(std::span<const float>(samples).first(static_cast<size_t>(length)), state);
        EXPECT_EQ(result.state.processedSamples, processed);
        state = result.state;
    }
    EXPECT_TRUE(state.triggered);
    EXPECT_EQ(state.modelState.hiddenState, std::vector<float>(128, 3.0f)) << "the model state is carried";
    EXPECT_EQ(state.modelState.context, std::vector<float>(64, 0.0f)) << "the empty piece became zeros";

    // A failed step throws; the state the caller holds is what it was.
    VadManager withoutModel(true, VadConfig::defaultConfig());
    EXPECT_THROW(withoutModel.processStreamingChunk(samples, state), VadError);
    // Resuming from the unchanged state: the quiet piece adds 4096 to the 6000 processed samples,
    // and its pause is dated from that piece's first sample, 6000.
    const auto resumed = detector.processStreamingChunk(std::vector<float>(4096, 0.1f), state);
    EXPECT_EQ(resumed.state.processedSamples, 6000 + 4096);
    EXPECT_EQ(resumed.state.tempEndSample, 6000) << "the pause began with the empty piece";
}
