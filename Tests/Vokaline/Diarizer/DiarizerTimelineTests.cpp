/*
 * Exercises a diarizer timeline that turns flat arrays of per-frame, per-slot probabilities into a
 * finalized part, which only grows, and a tentative tail, which each call replaces, and then into
 * per-speaker segments. Each array holds whole frames in speaker-count strides, and every call
 * reports where its chunk starts. A rejected call must leave everything readable unchanged, which
 * the local Content record captures before the call and compares after it. The later tests follow
 * the stored window as it drops old frames, slot naming and placement, speaker removal and the
 * resets that keep or drop speakers.
 */
#include "DiarizerTimelineTestSupport.h"

#include <cmath>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

using namespace vokaline;
using vokaline::test::frames;
using vokaline::test::makeTimeline;
using vokaline::test::timelineConfig;
using vokaline::test::timelineFailure;

namespace {

// The exact messages a misaligned array must raise. Ten values against four slots (the finalized
// text) and six against four (the tentative text) are the sizes the first test passes.
const std::string finalizedText = "The number of finalized predictions (10) isn't a multiple of the speaker count (4).";
const std::string tentativeText = "The number of tentative predictions (6) isn't a multiple of the speaker count (4).";

std::vector<float> filled(size_t count, float value) { return std::vector<float>(count, value); }

// The state a failed call must leave untouched.
struct Content {
    int64_t numFinalizedFrames;
    int64_t numTentativeFrames;
    std::vector<float> finalizedPredictions;
    std::vector<float> tentativePredictions;
    // Each speaker's finalized and tentative lists are flattened here, with a "|" after each list.
    // A segment that moves between the two lists therefore changes the record even when the frames
    // stay the same.
    std::vector<std::string> segments;

    explicit Content(const DiarizerTimeline& timeline)
        : numFinalizedFrames(timeline.numFinalizedFrames()),
          numTentativeFrames(timeline.numTentativeFrames()),
          finalizedPredictions(timeline.finalizedPredictions()),
          tentativePredictions(timeline.tentativePredictions()) {
        for (const auto& [slot, speaker] : timeline.speakers()) {
            for (const auto& list : {speaker->finalizedSegments(), speaker->tentativeSegments()}) {
                for (const auto& text : frames(list)) segments.push_back(text);
                segments.push_back("|");
            }
        }
    }
    // The defaulted equality compares every field, so any change to a counter, a stored value or a
    // segment makes two records unequal.
    friend bool operator==(const Content&, const Content&) = default;
};

}  // namespace

// The first rejected call comes before any frame exists, so it must also create no speaker. The
// valid call after it leaves two finalized frames and one tentative frame on four slots as the
// baseline.
TEST(DiarizerTimeline, MisalignedPredictionsChangeNothing) {
    const auto timeline = makeTimeline(timelineConfig(4));
    EXPECT_EQ(timelineFailure([&] { timeline->addPredictions(filled(10, 0.9f), {}); }), finalizedText);
    EXPECT_EQ(timeline->numFrames(), 0);
    EXPECT_TRUE(timeline->speakers().empty());

    timeline->addPredictions(filled(8, 0.9f), filled(4, 0.9f));
    const Content before(*timeline);
    struct Case {
        size_t finalized, tentative;
        // A reference to one of the file-level strings, which outlive the loop.
        const std::string& text;
    };
    // In the case {10, 6} both arrays are misaligned, and the finalized message is the one
    // expected, so the finalized array is checked first.
    for (const Case& c : {Case{8, 6, tentativeText}, Case{10, 6, finalizedText}, Case{10, 0, finalizedText}}) {
        EXPECT_EQ(
            timelineFailure([&] { timeline->addPredictions(filled(c.finalized, 0.1f), filled(c.tentative, 0.1f)); }),
            c.text);
        EXPECT_EQ(timelineFailure([&] {
                      // The same arrays wrapped in a chunk claiming two finalized frames and one
                      // tentative frame fail with the same text, so alignment is judged by array
                      // length and not by the claimed counts.
                      timeline->addChunk({0, filled(c.finalized, 0.1f), 2, filled(c.tentative, 0.1f), 1});
                  }),
                  c.text);
        EXPECT_EQ(Content(*timeline), before);
    }
    EXPECT_EQ(timelineFailure([&] {
                  // A negative finalized frame count has its own message and must also leave the
                  // content as it was.
                  timeline->addChunk({0, filled(4, 0.1f), -1, {}, 0});
              }),
              "finalizedFrameCount must be at least 0, got -1");
    EXPECT_EQ(Content(*timeline), before);
}

// With two slots, 6 finalized values make 3 frames and 4 tentative values make 2 frames. Every
// duration is frames × 0.08 s, the frame length these expectations use.
TEST(DiarizerTimeline, CountersDurationsAndStartFrames) {
    const auto timeline = makeTimeline(timelineConfig(2));
    const auto first = timeline->addPredictions(filled(6, 0.1f), filled(4, 0.1f));
    EXPECT_EQ(timeline->numFinalizedFrames(), 3);
    EXPECT_EQ(timeline->numTentativeFrames(), 2);
    EXPECT_EQ(timeline->numFrames(), 5);
    EXPECT_FLOAT_EQ(timeline->duration(), 5 * 0.08f);
    EXPECT_FLOAT_EQ(timeline->finalizedDuration(), 3 * 0.08f);
    EXPECT_FLOAT_EQ(timeline->tentativeDuration(), 2 * 0.08f);
    EXPECT_EQ(timeline->speakerCapacity(), 2);
    EXPECT_EQ(first.chunkResult.startFrame, 0);
    EXPECT_EQ(first.chunkResult.finalizedFrameCount, 3);
    EXPECT_EQ(first.chunkResult.tentativeFrameCount, 2);
    // The second chunk starts at frame 3, right after the finalized frames. Its empty tentative
    // array replaces the old tentative tail, so the tentative count drops to 0.
    EXPECT_EQ(timeline->addPredictions(filled(2, 0.1f), {}).chunkResult.startFrame, 3);
    EXPECT_EQ(timeline->numTentativeFrames(), 0);
}

TEST(DiarizerTimeline, ChunkCursorMovesByTheGivenFinalizedCount) {
    const auto timeline = makeTimeline(timelineConfig());
    // Two frames in the array, five claimed; the chunk's own start is only echoed.
    const auto update = timeline->addChunk({100, {0.1f, 0.1f}, 5, {}, 0});
    // The chunk's own start frame (100) is only echoed back in the result and does not move the
    // timeline's cursor.
    EXPECT_EQ(update.chunkResult.startFrame, 100);
    EXPECT_EQ(timeline->numFinalizedFrames(), 5);
    const auto next = timeline->addPredictions({0.9f}, {});
    // The cursor moved by the claimed count of 5, not by the 2 values in the array, so the next
    // chunk starts at frame 5. Its single value of 0.9 opens a tentative segment [5,6).
    EXPECT_EQ(next.chunkResult.startFrame, 5);
    EXPECT_EQ(frames(next.tentativeSegments), (std::vector<std::string>{"0:[5,6)"}));
}

TEST(DiarizerTimeline, FinalizedAndTentativeLookups) {
    // Two slots: finalized frame 0 holds {0.1, 0.2} and tentative frame 1 holds {0.3, 0.4}. Both
    // lookups take absolute frame numbers, and each answers only for its own part.
    const auto timeline = makeTimeline(timelineConfig(2));
    timeline->addPredictions({0.1f, 0.2f}, {0.3f, 0.4f});
    EXPECT_EQ(timeline->probability(0, 0), 0.1f);
    EXPECT_TRUE(std::isnan(timeline->probability(1, 1)));
    EXPECT_EQ(timeline->tentativeProbability(1, 1), 0.4f);
    EXPECT_TRUE(std::isnan(timeline->tentativeProbability(0, 0)));
    // Indices outside either part give NaN. The extreme int64 values make sure a bounds check that
    // adds or multiplies first cannot overflow into a valid index.
    for (const auto& [speaker, frame] :
         std::vector<std::pair<int64_t, int64_t>>{{-1, 0},
                                                  {0, -1},
                                                  {2, 0},
                                                  {0, 2},
                                                  {0, std::numeric_limits<int64_t>::min()},
                                                  {std::numeric_limits<int64_t>::max(), 1}}) {
        EXPECT_TRUE(std::isnan(timeline->probability(speaker, frame))) << speaker << " " << frame;
        EXPECT_TRUE(std::isnan(timeline->tentativeProbability(speaker, frame))) << speaker << " " << frame;
    }
    // finalize turns the tentative frame into finalized frame 1. probability then finds 0.4 there,
    // and the tentative lookup no longer does.
    timeline->finalize();
    EXPECT_EQ(timeline->probability(1, 1), 0.4f);
    EXPECT_TRUE(std::isnan(timeline->tentativeProbability(1, 1)));
    EXPECT_EQ(timeline->numFinalizedFrames(), 2);
    EXPECT_EQ(timeline->numTentativeFrames(), 0);
}

TEST(DiarizerTimeline, StoredWindowKeepsTheNewestFrames) {
    // One slot and a window of two frames. Three chunks write 0.1 through 0.6 into frames 0–5, so
    // only frames 4 and 5 (0.5 and 0.6) stay stored while the counter keeps all 6.
    const auto twoFrames = makeTimeline(timelineConfig(1, [](auto& c) { c.maxStoredFrames = 2; }));
    for (int chunk = 0; chunk < 3; ++chunk) {
        twoFrames->addPredictions({0.1f * static_cast<float>(2 * chunk + 1), 0.1f * static_cast<float>(2 * chunk + 2)},
                                  {});
    }
    EXPECT_EQ(twoFrames->finalizedPredictions(), (std::vector<float>{0.5f, 0.6f}));
    EXPECT_EQ(twoFrames->numFinalizedFrames(), 6);
    EXPECT_TRUE(std::isnan(twoFrames->probability(0, 3)));
    EXPECT_EQ(twoFrames->probability(0, 4), 0.5f);

    // With a window of zero nothing is stored, yet segments are still built. 0.2, 0.8, 0.9, 0.3
    // give the run [1,3), and finalize still counts the tentative frame, for 5 finalized frames.
    const auto none = makeTimeline(timelineConfig(1, [](auto& c) { c.maxStoredFrames = 0; }));
    const auto update = none->addPredictions({0.2f, 0.8f, 0.9f, 0.3f}, {0.7f});
    EXPECT_EQ(frames(update.finalizedSegments), (std::vector<std::string>{"0:[1,3)"}));
    EXPECT_TRUE(none->finalizedPredictions().empty());
    none->finalize();
    EXPECT_TRUE(none->finalizedPredictions().empty());
    EXPECT_EQ(none->numFinalizedFrames(), 5);

    // Random chunk sizes against a plain record of every finalized value: the
    // window and the lookups must follow it through every trim and compaction.
    std::mt19937 random(7);
    // Every finalized value equals its position in all, so slot 1 of frame f holds 2f+1. The
    // tentative value -1 must never appear in the stored window.
    for (int64_t limit : {1, 3, 7, 1000}) {
        const auto timeline = makeTimeline(timelineConfig(2, [&](auto& c) { c.maxStoredFrames = limit; }));
        std::vector<float> all;
        for (int chunk = 0; chunk < 60; ++chunk) {
            std::vector<float> finalized(2 * (random() % 5));
            for (size_t i = 0; i < finalized.size(); ++i) finalized[i] = static_cast<float>(all.size() + i);
            all.insert(all.end(), finalized.begin(), finalized.end());
            timeline->addPredictions(finalized, filled(2 * (random() % 3), -1.0f));
            // The window holds the newest min(all values, 2 × limit) values, 2 being the slot
            // count.
            const size_t kept = std::min(all.size(), static_cast<size_t>(2 * limit));
            ASSERT_EQ(timeline->finalizedPredictions(),
                      std::vector<float>(all.end() - static_cast<long>(kept), all.end()))
                << limit << " " << chunk;
            const auto frameCount = static_cast<int64_t>(all.size() / 2);
            // The check starts one frame before the window. For example, with limit 3 and 10
            // frames, frame 6 must be NaN and frames 7–9 must hold 15, 17 and 19.
            for (int64_t frame = frameCount - limit - 1; frame < frameCount; ++frame) {
                const float value = timeline->probability(1, frame);
                if (frame < 0 || frame < frameCount - limit) {
                    EXPECT_TRUE(std::isnan(value)) << frame;
                } else {
                    EXPECT_EQ(value, all[static_cast<size_t>(2 * frame + 1)]) << frame;
                }
            }
        }
    }
}

TEST(DiarizerTimeline, NamingSlots) {
    const auto timeline = makeTimeline(timelineConfig(4));
    std::vector<std::shared_ptr<DiarizerSpeaker>> named;
    // Without an index, each new name takes the next free slot, 0 through 3.
    for (const char* name : {"Anna", "Bo", "Cy", "Di"}) named.push_back(timeline->upsertSpeaker(name, std::nullopt));
    for (int64_t slot = 0; slot < 4; ++slot) {
        ASSERT_NE(named[static_cast<size_t>(slot)], nullptr);
        EXPECT_EQ(named[static_cast<size_t>(slot)]->index(), slot);
    }
    EXPECT_EQ(named[2]->name(), "Cy");
    // With all four slots named, a fifth name gets no slot.
    EXPECT_EQ(timeline->upsertSpeaker("Ed", std::nullopt), nullptr);

    // Giving an index that is already used renames the speaker already in that slot and returns
    // that same object.
    const auto renamed = timeline->upsertSpeaker("Ann", 0);
    EXPECT_EQ(renamed, named[0]);
    EXPECT_EQ(renamed->name(), "Ann");
    // Indices outside 0..3 are refused.
    EXPECT_EQ(timeline->upsertSpeaker("Ed", -1), nullptr);
    EXPECT_EQ(timeline->upsertSpeaker("Ed", 4), nullptr);

    // The lowest free slot after a removal; nothing stored, nothing named.
    EXPECT_EQ(timeline->removeSpeaker(1, false), named[1]);
    // After slot 1 is freed, an index-less upsert takes 1, the lowest free slot, and not a slot
    // past the others.
    EXPECT_EQ(timeline->upsertSpeaker("Fay", std::nullopt)->index(), 1);
    // With segment storage off, neither upsert form creates or places a speaker, with or without
    // an index, and both return null.
    const auto unstored = makeTimeline(timelineConfig(4, [](auto& c) { c.storeSegments = false; }));
    for (const std::optional<int64_t> index : {std::optional<int64_t>{}, std::optional<int64_t>{0}}) {
        EXPECT_EQ(unstored->upsertSpeaker("Anna", index), nullptr);
        EXPECT_EQ(unstored->upsertSpeaker(std::make_shared<DiarizerSpeaker>(platform::UUID::random(), 0), index, true),
                  nullptr);
    }
    EXPECT_TRUE(unstored->speakers().empty());
}

TEST(DiarizerTimeline, PlacingASpeakerWithAndWithoutTheCurrentSegment) {
    struct Case {
        bool transfer;
        std::vector<std::string> movedTentative;  // right after the placement
        std::vector<std::string> finalizedAfterNextChunk;
    };
    // Without transfer, the newcomer's segment starts only at frame 3, the first frame of the next
    // chunk, because the run before the placement stays with the old speaker.
    for (const Case& c : {Case{true, {"0:[1,4)"}, {"0:[1,4)"}}, Case{false, {}, {"0:[3,4)"}}}) {
        const auto timeline = makeTimeline(timelineConfig());
        // One slot: finalized frames 0.2, 0.8, 0.9 and tentative 0.9 leave a run active from frame
        // 1 through frame 3, shown as the tentative segment [1,4).
        timeline->addPredictions({0.2f, 0.8f, 0.9f}, {0.9f});  // a run open since frame 1
        const auto old = timeline->speakers().at(0);
        // The newcomer is built with index 5, and the placement reassigns it to slot 0.
        const auto newcomer = std::make_shared<DiarizerSpeaker>(platform::UUID::random(), 5, "Ny");
        EXPECT_EQ(timeline->upsertSpeaker(newcomer, 0, c.transfer), newcomer);
        EXPECT_EQ(newcomer->index(), 0);
        EXPECT_EQ(timeline->speakers().at(0), newcomer);
        EXPECT_EQ(frames(newcomer->tentativeSegments()), c.movedTentative) << c.transfer;
        EXPECT_EQ(old->hasSegments(), !c.transfer);

        // Frame 3 is finalized as 0.9 and frame 4 falls to 0.2, which closes the run at frame 4.
        const auto update = timeline->addPredictions({0.9f, 0.2f}, {});
        EXPECT_EQ(frames(update.finalizedSegments), c.finalizedAfterNextChunk) << c.transfer;
        EXPECT_EQ(frames(newcomer->finalizedSegments()), c.finalizedAfterNextChunk) << c.transfer;
        EXPECT_EQ(newcomer->tentativeSegmentCount(), 0);
        if (c.transfer) {
            // The transferred segment averages frames 1–3 (0.8, 0.9 and 0.9), so activity built
            // before the placement is kept.
            EXPECT_FLOAT_EQ(update.finalizedSegments[0].activity, (0.8f + 0.9f + 0.9f) / 3);
        }
    }
}

TEST(DiarizerTimeline, TransferAfterFinalizeKeepsTheSegmentFinalized) {
    const auto timeline = makeTimeline(timelineConfig());
    // One slot with two active finalized frames; the run is still open when finalize closes it.
    timeline->addPredictions({0.8f, 0.9f}, {});  // open run, listed as a trailing tentative segment
    timeline->finalize();
    const auto newcomer = std::make_shared<DiarizerSpeaker>(platform::UUID::random(), 0);
    timeline->upsertSpeaker(newcomer, 0, true);
    // The transferred run keeps its finalized state and lands in the finalized list, not the
    // tentative one.
    EXPECT_EQ(frames(newcomer->finalizedSegments()), (std::vector<std::string>{"0:[0,2)"}));
    EXPECT_EQ(newcomer->tentativeSegmentCount(), 0);
}

TEST(DiarizerTimeline, RemovingSpeakers) {
    const auto timeline = makeTimeline(timelineConfig(4));
    const auto anna = timeline->upsertSpeaker("Anna", 0);
    // Removing an empty slot or an index outside 0..3 returns null and changes nothing.
    EXPECT_EQ(timeline->removeSpeaker(2, false), nullptr);
    EXPECT_EQ(timeline->removeSpeaker(-1, true), nullptr);
    EXPECT_EQ(timeline->removeSpeaker(4, true), nullptr);
    EXPECT_EQ(timeline->speakers().size(), 1u);
    EXPECT_EQ(timeline->removeSpeaker(0, false), anna);
    EXPECT_TRUE(timeline->speakers().empty());

    // Clearing forgets the slot's open run; without clearing it goes on.
    for (const bool clear : {true, false}) {
        const auto one = makeTimeline(timelineConfig());
        one->addPredictions({0.9f}, {});
        one->removeSpeaker(0, clear);
        const auto update = one->addPredictions({0.2f, 0.9f, 0.2f}, {});
        const std::vector<std::string> expected =
            clear ? std::vector<std::string>{"0:[2,3)"} : std::vector<std::string>{"0:[0,1)", "0:[2,3)"};
        EXPECT_EQ(frames(update.finalizedSegments), expected) << clear;
    }
}

TEST(DiarizerTimeline, Resets) {
    const auto timeline = makeTimeline(timelineConfig(3));
    // Three slots: frame 0 is active on all three slots, frame 1 only on slot 1, and the tentative
    // frame on all three, so all three speakers exist.
    timeline->addPredictions({0.9f, 0.9f, 0.9f, 0.2f, 0.9f, 0.2f}, {0.9f, 0.9f, 0.9f});
    const auto speakers = timeline->speakers();
    ASSERT_EQ(speakers.size(), 3u);
    speakers.at(0)->rename("Anna");
    speakers.at(2)->rename("Cy");

    // reset(true) drops frames, stored values and segments, but keeps the same speaker objects and
    // their names.
    timeline->reset(true);
    EXPECT_EQ(timeline->numFrames(), 0);
    EXPECT_TRUE(timeline->finalizedPredictions().empty());
    EXPECT_TRUE(timeline->tentativePredictions().empty());
    EXPECT_FALSE(timeline->hasSegments());
    EXPECT_EQ(timeline->speakers(), speakers);
    EXPECT_EQ(speakers.at(0)->name(), "Anna");

    // The open runs are gone: the new stream starts from fresh slots.
    const auto fresh = timeline->addPredictions({0.2f, 0.2f, 0.9f, 0.2f, 0.2f, 0.2f}, {});
    // Slots 0 and 1 were active just before the reset, yet only slot 2's new run at frame 0
    // appears.
    EXPECT_EQ(frames(fresh.finalizedSegments), (std::vector<std::string>{"2:[0,1)"}));

    // A predicate that throws stops the reset: the exception escapes and the two frames and the
    // segments stay in place.
    EXPECT_THROW(
        timeline->resetKeepingSpeakersWhere([](const DiarizerSpeaker&) -> bool { throw std::runtime_error("no"); }),
        std::runtime_error);
    EXPECT_EQ(timeline->numFrames(), 2);
    EXPECT_TRUE(timeline->hasSegments());

    // Only the named speakers (slots 0 and 2) are kept, as the same objects with their segments
    // cleared.
    timeline->resetKeepingSpeakersWhere([](const DiarizerSpeaker& speaker) { return speaker.name().has_value(); });
    const auto kept = timeline->speakers();
    EXPECT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept.at(0), speakers.at(0));
    EXPECT_EQ(kept.at(2), speakers.at(2));
    EXPECT_FALSE(kept.at(2)->hasSegments());
    EXPECT_EQ(timeline->numFrames(), 0);

    // reset(false) drops every speaker as well.
    timeline->reset(false);
    EXPECT_TRUE(timeline->speakers().empty());
    EXPECT_EQ(timeline->numFrames(), 0);
}
