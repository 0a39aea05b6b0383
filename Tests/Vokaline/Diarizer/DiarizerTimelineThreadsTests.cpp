/*
 * Runs one writer thread and one reader thread against a shared three-slot timeline. The writer
 * feeds random aligned chunks and now and then names, renames, resets or finalizes. The reader
 * keeps querying speakers, lookups and snapshots, and checks each snapshot with expectConsistent.
 * The writer's atomic flag ends the reader's loop, and the reader must finish at least one full
 * pass first.
 */
#include "DiarizerTimelineTestSupport.h"

#include <atomic>
#include <random>
#include <thread>

#include <gtest/gtest.h>

using namespace vokaline;
using vokaline::test::makeTimeline;
using vokaline::test::timelineConfig;

namespace {

// A consistent snapshot: whole frames, every stored value present, every
// segment in its own slot and no finalized segment past the finalized frames.
void expectConsistent(const DiarizerTimeline::Snapshot& snapshot, int64_t numSpeakers) {
    // This equality requires that the configuration here stores every finalized frame, so the
    // stored array is exactly frames × slots long.
    EXPECT_EQ(static_cast<int64_t>(snapshot.finalizedPredictions.size()), snapshot.numFinalizedFrames * numSpeakers);
    EXPECT_EQ(snapshot.tentativePredictions.size() % static_cast<size_t>(numSpeakers), 0u);
    // Tentative segments may reach past the finalized frames, up to the end of the tentative tail
    // counted here.
    const int64_t frames =
        snapshot.numFinalizedFrames + static_cast<int64_t>(snapshot.tentativePredictions.size()) / numSpeakers;
    for (const auto& [slot, speaker] : snapshot.speakers) {
        EXPECT_EQ(speaker.index, slot);
        for (const auto& segment : speaker.finalizedSegments) {
            EXPECT_EQ(segment.speakerIndex, slot);
            EXPECT_LE(segment.endFrame, snapshot.numFinalizedFrames);
        }
        for (const auto& segment : speaker.tentativeSegments) {
            EXPECT_EQ(segment.speakerIndex, slot);
            EXPECT_LE(segment.endFrame, frames);
        }
    }
}

}  // namespace

TEST(DiarizerTimelineThreads, ReadersSeeConsistentStatesWhileAWriterWorks) {
    constexpr int64_t slots = 3;
    const auto timeline = makeTimeline(timelineConfig(slots));
    std::atomic<bool> writing = true;
    std::atomic<int> reads = 0;

    std::jthread reader([&] {
        // The loop keeps going until the writer is done and at least one pass has completed, so
        // the final check cannot fail just because the reader started late.
        while (writing.load() || reads.load() == 0) {
            for (const auto& [slot, speaker] : timeline->speakers()) {
                EXPECT_FALSE(speaker->description().empty());
                (void)speaker->name();
                for (const auto& segment : speaker->finalizedSegments()) EXPECT_EQ(segment.speakerIndex, slot);
            }
            (void)timeline->hasSegments();
            // frames may be 0, so the lookups below ask for frame -1 and must tolerate it.
            const int64_t frames = timeline->numFrames();
            (void)timeline->probability(0, frames - 1);
            (void)timeline->tentativeProbability(slots - 1, frames - 1);
            expectConsistent(timeline->takeSnapshot(), slots);
            reads.fetch_add(1);
        }
    });
    std::jthread writer([&] {
        std::mt19937 random(5);
        std::uniform_real_distribution<float> probability(0, 1);
        for (int step = 0; step < 400; ++step) {
            // Both sizes are multiples of the slot count, so every call in the writer is aligned
            // and must succeed.
            std::vector<float> finalized(slots * (random() % 6)), tentative(slots * (random() % 4));
            for (float& value : finalized) value = probability(random);
            for (float& value : tentative) value = probability(random);
            timeline->addPredictions(finalized, tentative);
            // At step 0 this upsert runs before the rename below, so the speaker map has an entry
            // when begin() is dereferenced.
            if (step % 37 == 0) timeline->upsertSpeaker("Speaker at step " + std::to_string(step), step % slots);
            if (step % 53 == 0) timeline->speakers().begin()->second->rename(std::nullopt);
            // reset(true), which keeps speakers, runs at steps 0 and 202. reset(false), which
            // drops them, runs at steps 101 and 303.
            if (step % 101 == 0) timeline->reset(step % 202 == 0);
            if (step % 151 == 0) timeline->finalize();
        }
        writing = false;
    });
    writer.join();
    reader.join();
    EXPECT_GT(reads.load(), 0);
}
