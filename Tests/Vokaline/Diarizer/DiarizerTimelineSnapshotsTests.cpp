/*
 * Tests saving and restoring DiarizerTimeline state. takeSnapshot captures the predictions, frame
 * counts, and each speaker's name and segments. rollback restores these in place, with a flag that
 * decides whether speakers made or renamed since the snapshot keep their current state. A timeline
 * can also be built from a snapshot or from raw predictions. rebuild recomputes everything from
 * new predictions, and rollback, rebuild and the constructors refuse input that does not fit the
 * slot count.
 */
#include "DiarizerTimelineTestSupport.h"

#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

using namespace vokaline;
using vokaline::test::frames;
using vokaline::test::makeTimeline;
using vokaline::test::timelineConfig;
using vokaline::test::timelineFailure;

namespace {

// Two slots: slot 0 speaks in frames 0–1, then both slots speak in frame 3.
const std::vector<float> firstChunk = {0.9f, 0.2f, 0.9f, 0.2f, 0.2f, 0.2f};
const std::vector<float> secondChunk = {0.9f, 0.8f, 0.2f, 0.2f};

// A comparable summary of an update: the segment ranges of both lists, plus their activities with
// finalized first and tentative second.
struct Listed {
    std::vector<std::string> finalized, tentative;
    std::vector<float> activities;
    friend bool operator==(const Listed&, const Listed&) = default;
};

Listed listed(const DiarizerTimelineUpdate& update) {
    Listed result{frames(update.finalizedSegments), frames(update.tentativeSegments), {}};
    for (const auto& list : {update.finalizedSegments, update.tentativeSegments})
        for (const auto& segment : list) result.activities.push_back(segment.activity);
    return result;
}

}  // namespace

TEST(DiarizerTimelineSnapshots, RollbackWithoutKeepingSpeakers) {
    const auto timeline = makeTimeline(timelineConfig(2));
    // After this chunk and one look-ahead frame, the snapshot holds 3 finalized frames and 1
    // tentative frame, with slot 0 named Anna.
    timeline->addPredictions(firstChunk, {0.9f, 0.2f});
    const auto anna = timeline->upsertSpeaker("Anna", 0);
    const auto snapshot = timeline->takeSnapshot();
    EXPECT_EQ(snapshot.numFinalizedFrames, 3);
    EXPECT_EQ(snapshot.speakers.at(0).name, "Anna");

    // The second chunk activates slot 1 at frame 3 (0.8), so a second speaker appears after the
    // snapshot.
    const auto first = timeline->addPredictions(secondChunk, {});
    anna->rename("Bea");
    ASSERT_EQ(timeline->speakers().size(), 2u);

    // With false, rollback drops speakers created after the snapshot and resets the remaining
    // speaker's name and segments. It reuses the same shared object rather than making a new one.
    timeline->rollback(snapshot, false);
    EXPECT_EQ(timeline->finalizedPredictions(), snapshot.finalizedPredictions);
    EXPECT_EQ(timeline->tentativePredictions(), snapshot.tentativePredictions);
    EXPECT_EQ(timeline->numFinalizedFrames(), 3);
    EXPECT_EQ(timeline->numTentativeFrames(), 1);
    const auto speakers = timeline->speakers();
    ASSERT_EQ(speakers.size(), 1u);
    EXPECT_EQ(speakers.at(0), anna);  // the same object and id
    EXPECT_EQ(anna->name(), "Anna");
    EXPECT_EQ(anna->finalizedSegments(), snapshot.speakers.at(0).finalizedSegments);
    EXPECT_EQ(anna->tentativeSegments(), snapshot.speakers.at(0).tentativeSegments);

    // The segment-building state came back too: the same chunk gives the same result.
    EXPECT_EQ(listed(timeline->addPredictions(secondChunk, {})), listed(first));
}

TEST(DiarizerTimelineSnapshots, RollbackKeepingSpeakers) {
    const auto timeline = makeTimeline(timelineConfig(2));
    timeline->addPredictions(firstChunk, {});
    const auto anna = timeline->upsertSpeaker("Anna", 0);
    const auto snapshot = timeline->takeSnapshot();
    timeline->addPredictions(secondChunk, {});
    anna->rename("Bea");
    const auto second = timeline->speakers().at(1);
    const auto secondSegments = second->finalizedSegments();
    ASSERT_FALSE(secondSegments.empty());

    // With true, rollback still restores the frame count and slot 0's segments from the snapshot.
    // It keeps the later rename, though, and leaves the later speaker in place with its segments
    // from past the snapshot.
    timeline->rollback(snapshot, true);
    EXPECT_EQ(timeline->numFinalizedFrames(), 3);
    EXPECT_EQ(anna->name(), "Bea");
    EXPECT_EQ(anna->finalizedSegments(), snapshot.speakers.at(0).finalizedSegments);
    EXPECT_EQ(timeline->speakers().at(1), second);
    EXPECT_EQ(second->finalizedSegments(), secondSegments);
}

TEST(DiarizerTimelineSnapshots, RollbackToAnEmptyTimeline) {
    const auto timeline = makeTimeline(timelineConfig(2));
    // A snapshot of a fresh timeline restores zero frames and no speakers.
    const auto empty = timeline->takeSnapshot();
    timeline->addPredictions(firstChunk, {});
    timeline->upsertSpeaker("Bo", 1);
    timeline->rollback(empty, false);
    EXPECT_TRUE(timeline->speakers().empty());
    EXPECT_EQ(timeline->numFrames(), 0);

    // A speaker removed after the snapshot is not brought back.
    timeline->addPredictions(firstChunk, {});
    const auto withSpeaker = timeline->takeSnapshot();
    ASSERT_EQ(withSpeaker.speakers.size(), 1u);
    // Removing speaker 0 and then rolling back with false does not recreate it, even though the
    // snapshot lists it.
    timeline->removeSpeaker(0, false);
    timeline->rollback(withSpeaker, false);
    EXPECT_TRUE(timeline->speakers().empty());
}

TEST(DiarizerTimelineSnapshots, TimelinesFromSnapshots) {
    const auto source = makeTimeline(timelineConfig(2));
    source->addPredictions(firstChunk, {0.9f, 0.9f});
    source->upsertSpeaker("Anna", 0);
    const auto snapshot = source->takeSnapshot();
    const auto original = source->speakers();

    // With storage off, a timeline built from the snapshot keeps the predictions and frame counts
    // but makes no speakers.
    const DiarizerTimeline unstored(snapshot, timelineConfig(2, [](auto& c) { c.storeSegments = false; }));
    EXPECT_TRUE(unstored.speakers().empty());
    EXPECT_EQ(unstored.finalizedPredictions(), snapshot.finalizedPredictions);
    EXPECT_EQ(unstored.tentativePredictions(), snapshot.tentativePredictions);
    EXPECT_EQ(unstored.numFinalizedFrames(), 3);

    // Built from a ConfiguredSnapshot, the speakers are new objects with new ids but keep the same
    // slot, name and segments.
    const DiarizerTimeline restored(DiarizerTimeline::ConfiguredSnapshot{timelineConfig(2), snapshot});
    const auto speakers = restored.speakers();
    ASSERT_EQ(speakers.size(), original.size());
    for (const auto& [slot, speaker] : speakers) {
        const auto& before = original.at(slot);
        EXPECT_NE(speaker->id(), before->id());
        EXPECT_EQ(speaker->index(), slot);
        EXPECT_EQ(speaker->name(), before->name());
        EXPECT_EQ(speaker->finalizedSegments(), before->finalizedSegments());
        EXPECT_EQ(speaker->tentativeSegments(), before->tentativeSegments());
    }
    EXPECT_EQ(speakers.at(0)->name(), "Anna");
}

TEST(DiarizerTimelineSnapshots, SnapshotsOfAnotherSlotCountAreRefused) {
    const auto twoSlots = makeTimeline(timelineConfig(2));
    twoSlots->addPredictions(firstChunk, {});
    const auto snapshot = twoSlots->takeSnapshot();

    const auto oneSlot = makeTimeline(timelineConfig());
    oneSlot->addPredictions({0.9f, 0.2f}, {0.9f});
    const auto before = oneSlot->takeSnapshot();
    // Slot counts must match: a one-slot timeline refuses a two-slot snapshot, and the message
    // names both counts.
    EXPECT_EQ(timelineFailure([&] { oneSlot->rollback(snapshot, false); }),
              "the snapshot holds 2 speaker slots, the timeline 1");
    // The refused rollback leaves the timeline as it was: 2 finalized frames plus 1 tentative, the
    // same predictions, and the one speaker.
    EXPECT_EQ(oneSlot->numFrames(), 3);
    EXPECT_EQ(oneSlot->finalizedPredictions(), before.finalizedPredictions);
    EXPECT_EQ(oneSlot->speakers().size(), 1u);
    EXPECT_EQ(timelineFailure([&] { DiarizerTimeline made(snapshot, timelineConfig(3)); }),
              "the snapshot holds 2 speaker slots, the timeline 3");
}

TEST(DiarizerTimelineSnapshots, Rebuild) {
    const auto timeline = makeTimeline(timelineConfig());
    // rebuild recomputes from frame 0. Its chunkResult reports a start frame of 0 and 4 finalized
    // frames.
    const auto plain = timeline->rebuild({0.2f, 0.8f, 0.9f, 0.3f}, {}, false, false);
    EXPECT_EQ(frames(plain.finalizedSegments), (std::vector<std::string>{"0:[1,3)"}));
    EXPECT_EQ(timeline->numFinalizedFrames(), 4);
    EXPECT_EQ(plain.chunkResult.startFrame, 0);
    EXPECT_EQ(plain.chunkResult.finalizedFrameCount, 4);

    // With the fourth argument true, the two look-ahead frames are committed. The timeline ends
    // with 6 finalized frames and no tentative ones, and the speaker stores [4,6) as finalized,
    // while the returned update still flags that segment as tentative.
    const auto complete = timeline->rebuild({0.2f, 0.8f, 0.9f, 0.3f}, {0.9f, 0.9f}, true, true);
    EXPECT_EQ(frames(complete.tentativeSegments), (std::vector<std::string>{"0:[4,6)"}));
    EXPECT_FALSE(complete.tentativeSegments[0].isFinalized);
    EXPECT_EQ(complete.chunkResult.tentativeFrameCount, 2);
    EXPECT_EQ(timeline->numTentativeFrames(), 0);
    EXPECT_EQ(timeline->numFinalizedFrames(), 6);
    const auto speaker = timeline->speakers().at(0);
    EXPECT_EQ(frames(speaker->finalizedSegments()), (std::vector<std::string>{"0:[1,3)", "0:[4,6)"}));
    EXPECT_EQ(speaker->tentativeSegmentCount(), 0);

    // Kept speakers are reused for their slots.
    speaker->rename("Anna");
    // With the third argument true, the renamed speaker object is kept for slot 0 and its segments
    // become the rebuilt [0,1). With no activity and the third argument false, no speaker remains.
    timeline->rebuild({0.9f, 0.2f}, {}, true, false);
    EXPECT_EQ(timeline->speakers().at(0), speaker);
    EXPECT_EQ(frames(speaker->finalizedSegments()), (std::vector<std::string>{"0:[0,1)"}));
    timeline->rebuild({0.2f}, {}, false, false);
    EXPECT_TRUE(timeline->speakers().empty());
}

TEST(DiarizerTimelineSnapshots, MisalignedRebuildsChangeNothing) {
    const auto timeline = makeTimeline(timelineConfig(2));
    timeline->addPredictions(firstChunk, {0.9f, 0.9f});
    const auto before = timeline->takeSnapshot();
    // One tentative value cannot be split across two slots. After the failure, the predictions,
    // speakers and segments still match the earlier snapshot.
    EXPECT_EQ(timelineFailure([&] {
                  timeline->rebuild({0.1f, 0.2f}, {0.3f}, false, true);
              }),
              "The number of tentative predictions (1) isn't a multiple of the speaker count (2).");
    EXPECT_EQ(timeline->finalizedPredictions(), before.finalizedPredictions);
    EXPECT_EQ(timeline->tentativePredictions(), before.tentativePredictions);
    EXPECT_EQ(timeline->speakers().size(), before.speakers.size());
    EXPECT_EQ(timeline->speakers().at(0)->finalizedSegments(), before.speakers.at(0).finalizedSegments);

    EXPECT_EQ(timelineFailure([&] {
                  // The prediction constructors check the same alignment, separately for the
                  // finalized and tentative parts.
                  DiarizerTimeline made({0.1f, 0.2f, 0.3f}, timelineConfig(2), false);
              }),
              "The number of finalized predictions (3) isn't a multiple of the speaker count (2).");
    EXPECT_EQ(timelineFailure([&] {
                  DiarizerTimeline made({0.1f, 0.2f}, {0.3f}, timelineConfig(2), false);
              }),
              "The number of tentative predictions (1) isn't a multiple of the speaker count (2).");
}

TEST(DiarizerTimelineSnapshots, TimelinesFromPredictions) {
    // maxStoredFrames 2 keeps only the last two frames' predictions (0.3, 0.4). All 5 frames are
    // still counted, and the segment [1,3) is still built from the dropped frames.
    const DiarizerTimeline bounded({0.2f, 0.8f, 0.9f, 0.3f, 0.4f},
                                   timelineConfig(1, [](auto& c) { c.maxStoredFrames = 2; }), false);
    EXPECT_EQ(bounded.finalizedPredictions(), (std::vector<float>{0.3f, 0.4f}));
    EXPECT_EQ(bounded.numFinalizedFrames(), 5);
    EXPECT_EQ(frames(bounded.speakers().at(0)->finalizedSegments()), (std::vector<std::string>{"0:[1,3)"}));

    // With the last argument true, the look-ahead frame is committed: 2+1 = 3 finalized frames,
    // and the run from frame 1 ends as a finalized [1,3).
    const DiarizerTimeline complete({0.2f, 0.8f}, {0.9f}, timelineConfig(), true);
    EXPECT_EQ(complete.numFinalizedFrames(), 3);
    EXPECT_EQ(complete.numTentativeFrames(), 0);
    EXPECT_EQ(frames(complete.speakers().at(0)->finalizedSegments()), (std::vector<std::string>{"0:[1,3)"}));
}

// A timeline that already holds six active frames must, after rebuild, give the same update as one
// chunk on a fresh timeline, so earlier state must not carry over. A fixed seed and 40 trials
// cycle through pads and minimum lengths.
TEST(DiarizerTimelineSnapshots, RebuildEqualsOneChunkOnAnEmptyTimeline) {
    std::mt19937 random(99);
    std::uniform_real_distribution<float> probability(0, 1);
    for (int trial = 0; trial < 40; ++trial) {
        const auto config = timelineConfig(1 + trial % 3, [&](auto& c) {
            c.onsetPadFrames = trial % 2;
            c.offsetPadFrames = trial % 3;
            c.minFramesOn = trial % 4;
            c.minFramesOff = (trial / 2) % 3;
        });
        const size_t slots = static_cast<size_t>(config.numSpeakers);
        // Each trial has 20 to 59 finalized frames and 0 to 7 look-ahead frames, each frame with
        // one value per slot.
        std::vector<float> finalized(slots * (20 + random() % 40)), tentative(slots * (random() % 8));
        for (float& value : finalized) value = probability(random);
        for (float& value : tentative) value = probability(random);

        const auto used = makeTimeline(config);
        used->addPredictions(std::vector<float>(slots * 5, 0.9f), std::vector<float>(slots, 0.9f));
        const auto rebuilt = used->rebuild(finalized, tentative, false, false);
        const auto fresh = makeTimeline(config)->addPredictions(finalized, tentative);
        EXPECT_EQ(listed(rebuilt), listed(fresh)) << "trial " << trial;
    }
}
