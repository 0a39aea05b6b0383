/*
 * Tests how DiarizerTimeline turns per-frame speaker probabilities into segments. Predictions are
 * laid out frame by frame, with one value per slot in each frame. addPredictions takes a finalized
 * part and a look-ahead tentative part and returns an update whose segments are flagged finalized
 * or tentative. The table test runs every case with segment storage on and off; when storage is
 * on, it checks that the speakers hold the same segments as the update. Further tests cover how a
 * new chunk replaces tentative segments, that chunk boundaries leave finalized segments unchanged,
 * and what finalize commits.
 */
#include "DiarizerTimelineTestSupport.h"
#include "Vokaline/Support/FloatLimits.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <tuple>

#include <gtest/gtest.h>

using namespace vokaline;
using vokaline::test::frames;
using vokaline::test::makeTimeline;
using vokaline::test::timelineConfig;
using lorvane::testing::notANumber;

namespace {

// Holds the slot, the half-open frame range [start, end), and the mean activity over that range.
struct ExpectedSegment {
    int64_t slot, start, end;
    float activity;
};

// Compares the lists field by field. Every segment in one list must carry the same finalized flag,
// and the frame duration must be the 0.08 s that timelineConfig sets.
void expectSegments(const std::vector<DiarizerSegment>& actual, const std::vector<ExpectedSegment>& expected, bool finalized,
                    const std::string& label) {
    ASSERT_EQ(actual.size(), expected.size()) << label << ": " << ::testing::PrintToString(frames(actual));
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].speakerIndex, expected[i].slot) << label << " " << i;
        EXPECT_EQ(actual[i].startFrame, expected[i].start) << label << " " << i;
        EXPECT_EQ(actual[i].endFrame, expected[i].end) << label << " " << i;
        EXPECT_FLOAT_EQ(actual[i].activity, expected[i].activity) << label << " " << i;
        EXPECT_EQ(actual[i].isFinalized, finalized) << label << " " << i;
        EXPECT_EQ(actual[i].frameDurationSeconds, 0.08f) << label << " " << i;
    }
}

// Everything the speakers hold, slot by slot, as in an update.
std::pair<std::vector<DiarizerSegment>, std::vector<DiarizerSegment>> speakerSegments(
    const DiarizerTimeline& timeline) {
    // Walking the speakers map in slot order yields per-slot lists in the same order an update
    // uses.
    std::vector<DiarizerSegment> finalized, tentative;
    for (const auto& [slot, speaker] : timeline.speakers()) {
        for (const auto& segment : speaker->finalizedSegments()) finalized.push_back(segment);
        for (const auto& segment : speaker->tentativeSegments()) tentative.push_back(segment);
    }
    return {finalized, tentative};
}

}  // namespace

// Each case feeds one chunk to a fresh timeline. In "slot order before time order" the two slots
// interleave, so slot 1 is active at frame 0 and slot 0 at frame 2, yet the update lists slot 0's
// [2,3) first.
TEST(DiarizerTimelineSegments, OneChunkFromAnEmptyTimeline) {
    using Adjust = std::function<void(DiarizerTimelineConfig&)>;
    const Adjust plain = [](DiarizerTimelineConfig&) {};
    // Tentative frames are numbered after the finalized ones. In "trailing run" the look-ahead
    // frames are 3 and 4, so the run spans [1,5) with activity (0.8+0.9+0.9+0.9)/4 = 0.875.
    struct Case {
        const char* label;
        int64_t slots;
        Adjust adjust;
        std::vector<float> finalized, tentative;
        std::vector<ExpectedSegment> expectedFinalized, expectedTentative;
    };
    // In logits mode a single frame at 0.75 reports ln(0.75/0.25) = ln 3 ≈ 1.0986 instead of the
    // probability.
    const float logOdds075 = std::log(0.75f / 0.25f);
    // In "one run", frames 1 and 2 pass the onset threshold and frame 3 falls below the offset
    // threshold, giving [1,3) with activity (0.8+0.9)/2 = 0.85. A value equal to the onset
    // threshold opens nothing, while one equal to the offset threshold keeps a run open: [0,2)
    // with (0.8+0.5)/2 = 0.65.
    const Case cases[] = {
        {"one run", 1, plain, {0.2f, 0.8f, 0.9f, 0.3f}, {}, {{0, 1, 3, 0.85f}}, {}},
        {"at the onset threshold", 1, plain, {0.5f, 0.5f, 0.2f}, {}, {}, {}},
        {"at the offset threshold", 1, plain, {0.8f, 0.5f, 0.2f}, {}, {{0, 0, 2, 0.65f}}, {}},
        {"NaN ends a run and starts none", 1, plain, {0.8f, notANumber, notANumber, 0.2f}, {}, {{0, 0, 1, 0.8f}}, {}},
        {"short run dropped", 1, [](auto& c) { c.minFramesOn = 2; }, {0.8f, 0.2f}, {}, {}, {}},
        {"long enough run", 1, [](auto& c) { c.minFramesOn = 2; }, {0.8f, 0.8f, 0.2f}, {}, {{0, 0, 2, 0.8f}}, {}},
        {"gap bridged, waiting",
         1,
         [](auto& c) { c.minFramesOff = 2; },
         {0.8f, 0.2f, 0.2f, 0.8f, 0.2f},
         {},
         {},
         {{0, 0, 4, 0.8f}}},
        {"gap too long",
         1,
         [](auto& c) { c.minFramesOff = 2; },
         {0.8f, 0.2f, 0.2f, 0.2f, 0.8f, 0.2f},
         {},
         {{0, 0, 1, 0.8f}},
         {{0, 4, 5, 0.8f}}},
        {"short run after a bridge gives the segment back",
         1,
         [](auto& c) {
             // With both limits at 2, the one-frame gap at frame 2 would be bridged, but the
             // single active frame 3 after it is too short. The segment therefore falls back to
             // the finalized [0,2) instead of [0,4).
             c.minFramesOn = 2;
             c.minFramesOff = 2;
         },
         {0.8f, 0.8f, 0.2f, 0.8f, 0.2f, 0.2f, 0.2f, 0.2f},
         {},
         {{0, 0, 2, 0.8f}},
         {}},
        {"pads, waiting",
         1,
         [](auto& c) {
             // The pads widen the run at frame 1 to [0,4), one frame before and two after. The
             // activity stays 0.8 from the unpadded frame alone, and the segment is still
             // tentative when the chunk ends.
             c.onsetPadFrames = 1;
             c.offsetPadFrames = 2;
         },
         {0.2f, 0.8f, 0.2f, 0.2f, 0.2f, 0.2f},
         {},
         {},
         {{0, 0, 4, 0.8f}}},
        {"onset pad before frame 0",
         1,
         [](auto& c) { c.onsetPadFrames = 2; },
         {0.8f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f},
         {},
         {{0, -2, 1, 0.8f}},
         {}},
        {"trailing run", 1, plain, {0.2f, 0.8f, 0.9f}, {0.9f, 0.9f}, {}, {{0, 1, 5, 0.875f}}},
        {"trailing run too short", 1, [](auto& c) { c.minFramesOn = 2; }, {0.8f}, {}, {}, {}},
        {"trailing run long enough", 1, [](auto& c) { c.minFramesOn = 2; }, {0.8f}, {0.8f}, {}, {{0, 0, 2, 0.8f}}},
        {"segment closed by tentative frames", 1, plain, {0.9f}, {0.7f, 0.1f, 0.2f}, {}, {{0, 0, 2, 0.8f}}},
        {"log-odds activity",
         1,
         [](auto& c) { c.activityType = DiarizerActivityType::logits; },
         {0.2f, 0.75f, 0.2f},
         {},
         {{0, 1, 2, logOdds075}},
         {}},
        {"slot order before time order",
         2,
         plain,
         {0.2f, 0.9f, 0.2f, 0.2f, 0.9f, 0.2f, 0.2f, 0.2f},
         {},
         {{0, 2, 3, 0.9f}, {1, 0, 1, 0.9f}},
         {}},
    };
    // Each case runs with and without storage. The update must not depend on storage, and with
    // storage off the timeline creates no speakers at all.
    for (const Case& c : cases) {
        for (const bool store : {true, false}) {
            const auto timeline = makeTimeline(timelineConfig(c.slots, [&](auto& config) {
                c.adjust(config);
                config.storeSegments = store;
            }));
            const auto update = timeline->addPredictions(c.finalized, c.tentative);
            const std::string label = std::string(c.label) + (store ? "" : ", not stored");
            expectSegments(update.finalizedSegments, c.expectedFinalized, true, label);
            expectSegments(update.tentativeSegments, c.expectedTentative, false, label);
            const auto [finalized, tentative] = speakerSegments(*timeline);
            if (store) {
                EXPECT_EQ(frames(finalized), frames(update.finalizedSegments)) << label;
                EXPECT_EQ(frames(tentative), frames(update.tentativeSegments)) << label;
            } else {
                EXPECT_TRUE(timeline->speakers().empty()) << label;
            }
        }
    }
}

// The first chunk leaves the open run as tentative [1,5), spanning look-ahead frames 3 and 4.
TEST(DiarizerTimelineSegments, EachChunkReplacesTheTentativeSegments) {
    const auto timeline = makeTimeline(timelineConfig());
    timeline->addPredictions({0.2f, 0.8f, 0.9f}, {0.9f, 0.9f});
    const auto speaker = timeline->speakers().at(0);
    EXPECT_EQ(frames(speaker->tentativeSegments()), (std::vector<std::string>{"0:[1,5)"}));

    // Recomputed from the stored open run, not from the previous look-ahead.
    const auto next = timeline->addPredictions({0.7f, 0.2f}, {});
    // The new chunk becomes frames 3 and 4 and replaces the old look-ahead. The run closes at
    // frame 4 with the mean of 0.8, 0.9 and 0.7, and the speaker's tentative list is emptied.
    expectSegments(next.finalizedSegments, {{0, 1, 4, (0.8f + 0.9f + 0.7f) / 3}}, true, "next chunk");
    EXPECT_TRUE(next.tentativeSegments.empty());
    EXPECT_EQ(speaker->tentativeSegmentCount(), 0);
    EXPECT_EQ(frames(speaker->finalizedSegments()), (std::vector<std::string>{"0:[1,4)"}));

    // A speaker made for a tentative segment stays when the segment goes.
    const auto other = makeTimeline(timelineConfig(2));
    // With two slots, a look-ahead-only frame where slot 1 is active creates speaker 1 even though
    // no frame is finalized yet.
    other->addPredictions({}, {0.2f, 0.9f});
    const auto created = other->speakers();
    ASSERT_EQ(created.size(), 1u);
    other->addPredictions({0.2f, 0.2f}, {});
    EXPECT_EQ(other->speakers(), created);
    EXPECT_FALSE(created.at(1)->hasSegments());
}

TEST(DiarizerTimelineSegments, ChunkingDoesNotChangeFinalizedSegments) {
    std::mt19937 random(20240611);
    const auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    // A fixed seed keeps failures reproducible. Each of the 150 trials draws a random slot count,
    // pads, minimum lengths, stored-frame limit and activity type.
    for (int trial = 0; trial < 150; ++trial) {
        const auto config = timelineConfig(uniform(1, 4), [&](auto& c) {
            c.onsetPadFrames = uniform(0, 3);
            c.offsetPadFrames = uniform(0, 3);
            c.minFramesOn = uniform(0, 3);
            c.minFramesOff = uniform(0, 3);
            c.onsetThreshold = 0.6f;
            c.offsetThreshold = 0.4f;
            // A stored-frame limit as low as 0 must not change the results, so building segments
            // cannot rely on keeping old predictions.
            if (uniform(0, 1) == 1) c.maxStoredFrames = uniform(0, 5);
            if (uniform(0, 1) == 1) c.activityType = DiarizerActivityType::logits;
        });
        const auto slots = static_cast<size_t>(config.numSpeakers);
        const size_t frameCount = static_cast<size_t>(uniform(0, 120));
        std::vector<float> predictions(frameCount * slots);
        std::uniform_real_distribution<float> probability(0, 1);
        for (float& value : predictions) value = probability(random);

        const auto whole = makeTimeline(config)->addPredictions(predictions, {}).finalizedSegments;

        const auto chunked = makeTimeline(config);
        std::vector<DiarizerSegment> collected;
        for (size_t frame = 0; frame < frameCount;) {
            // A chunk may be empty. Each chunk also gets random look-ahead values that the
            // whole-input run never sees, so tentative frames must never leak into finalized
            // segments.
            const size_t size = std::min(frameCount - frame, static_cast<size_t>(uniform(0, 9)));
            std::vector<float> lookAhead(slots * static_cast<size_t>(uniform(0, 4)));
            for (float& value : lookAhead) value = probability(random);
            // Predictions are frame-major, so frame f starts at index f·slots.
            const auto first = predictions.begin() + static_cast<long>(frame * slots);
            const auto update = chunked->addPredictions({first, first + static_cast<long>(size * slots)}, lookAhead);
            collected.insert(collected.end(), update.finalizedSegments.begin(), update.finalizedSegments.end());
            frame += size;
        }
        // Each update orders segments by slot only within itself. A stable sort by slot and then
        // start frame brings the collected segments into the order a single update would give.
        const auto byTime = [](const DiarizerSegment& a, const DiarizerSegment& b) {
            return std::tie(a.speakerIndex, a.startFrame) < std::tie(b.speakerIndex, b.startFrame);
        };
        std::stable_sort(collected.begin(), collected.end(), byTime);
        ASSERT_EQ(frames(collected), frames(whole)) << "trial " << trial;
        for (size_t i = 0; i < whole.size(); ++i) {
            // Activities must match exactly, not within a tolerance, so chunking must not change
            // how they are summed.
            EXPECT_EQ(collected[i].activity, whole[i].activity) << "trial " << trial << " segment " << i;
        }
    }
}

TEST(DiarizerTimelineSegments, FinalizeCommitsTheLastTentativePicture) {
    const auto timeline = makeTimeline(timelineConfig(2, [](auto& c) { c.minFramesOff = 2; }));
    // Slot 0: a segment waiting for the gap to pass; slot 1: a run still open.
    const auto update = timeline->addPredictions({0.9f, 0.2f, 0.2f, 0.2f, 0.2f, 0.9f}, {0.2f, 0.9f});
    // Slot 0's [0,1) is followed by only two finalized off frames, so it is still tentative. Slot
    // 1's run starts at frame 2 and continues through look-ahead frame 3.
    expectSegments(update.tentativeSegments, {{0, 0, 1, 0.9f}, {1, 2, 4, 0.9f}}, false, "before finalize");

    // finalize counts the tentative frame as finalized (3+1 = 4 frames) and moves every speaker's
    // tentative segments into the finalized list.
    timeline->finalize();
    EXPECT_EQ(timeline->numTentativeFrames(), 0);
    EXPECT_EQ(timeline->numFinalizedFrames(), 4);
    const auto [finalized, tentative] = speakerSegments(*timeline);
    EXPECT_TRUE(tentative.empty());
    expectSegments(finalized, {{0, 0, 1, 0.9f}, {1, 2, 4, 0.9f}}, true, "after finalize");
    // The update's own copies keep their flag.
    EXPECT_FALSE(update.tentativeSegments[0].isFinalized);
}
