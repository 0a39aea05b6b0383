/*
 * Checks the value types around the timeline one by one. These are config presets and the
 * seconds-to-frames conversion with its validation, the evaluation functions for each activity
 * type, and segment merging, ordering and timing. They also cover chunk-result lookups, error
 * payloads, and the speaker's two segment lists with their pops, finalize, snapshots and rollback.
 * Every test works on free-standing values and builds no timeline, except the configuration test,
 * which feeds each invalid configuration to all three timeline constructors.
 */
#include "DiarizerTimelineTestSupport.h"
#include "Vokaline/Diarizer/DiarizerChunkResult.h"
#include "Vokaline/Diarizer/DiarizerSegment.h"
#include "Vokaline/Diarizer/DiarizerSpeaker.h"
#include "Vokaline/Diarizer/DiarizerTimelineConfig.h"
#include "Vokaline/Support/FloatLimits.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

using namespace vokaline;
using vokaline::test::timelineFailure;
using lorvane::testing::infinity;
using lorvane::testing::notANumber;

namespace {

constexpr auto sigmoids = DiarizerActivityType::sigmoids;

}  // namespace

TEST(DiarizerTimelineConfig, PresetsAndFallbacks) {
    // With these arguments, defaultPreset yields the same configuration as sortformerDefault.
    EXPECT_EQ(DiarizerTimelineConfig::defaultPreset(4, 0.08f), DiarizerTimelineConfig::sortformerDefault());
    const auto preset = DiarizerTimelineConfig::sortformerDefault();
    EXPECT_EQ(preset.onsetThreshold, 0.5f);
    EXPECT_EQ(preset.offsetThreshold, 0.5f);
    EXPECT_FALSE(preset.maxStoredFrames.has_value());
    EXPECT_TRUE(preset.storeSegments);

    // The arguments run: slots, frame length, onset and offset thresholds, the four frame counts,
    // activity type, stored-frame limit and segment storage. The two nullopts fall back to 1 slot
    // and 0.08 s.
    const auto fallback = DiarizerTimelineConfig::withFrames(std::nullopt, std::nullopt, 0.6f, 0.4f, 1, 2, 3, 4,
                                                             DiarizerActivityType::logits, 100, false);
    EXPECT_EQ(fallback.numSpeakers, 1);
    EXPECT_EQ(fallback.frameDurationSeconds, 0.08f);
    EXPECT_EQ(fallback.onsetPadFrames, 1);
    EXPECT_EQ(fallback.offsetPadFrames, 2);
    EXPECT_EQ(fallback.minFramesOn, 3);
    EXPECT_EQ(fallback.minFramesOff, 4);
    EXPECT_EQ(fallback.maxStoredFrames, 100);
    EXPECT_EQ(fallback.activityType, DiarizerActivityType::logits);
    EXPECT_FALSE(fallback.storeSegments);
}

TEST(DiarizerTimelineConfig, SecondsRoundToNearestFramesAwayFromZero) {
    // Each duration is divided by 0.08 s and rounded half away from zero: 0.2 → 2.5 → 3, 0.12 →
    // 1.5 → 2, 0.28 → 3.5 → 4.
    const auto config = DiarizerTimelineConfig::withSeconds(std::nullopt, std::nullopt, 0.5f, 0.5f, 0.2f, 0.12f, 0.28f,
                                                            0.0f, sigmoids, std::nullopt, true);
    EXPECT_EQ(config.onsetPadFrames, 3);   // 2.5
    EXPECT_EQ(config.offsetPadFrames, 2);  // 1.5
    EXPECT_EQ(config.minFramesOn, 4);      // 3.5
    EXPECT_EQ(config.minFramesOff, 0);
    // The seconds read back come from the rounded frames (3 × 0.08 = 0.24), not from the 0.2 that
    // was passed.
    EXPECT_NEAR(config.onsetPadSeconds(), 0.24f, 1e-7f);
    EXPECT_NEAR(config.minDurationOn(), 0.32f, 1e-7f);

    // The fallback frame duration applies before the conversion.
    EXPECT_EQ(DiarizerTimelineConfig::withSeconds(2, 0.5f, 0.5f, 0.5f, 1.0f, 0, 0, 0, sigmoids, std::nullopt, true)
                  .onsetPadFrames,
              2);

    auto adjusted = DiarizerTimelineConfig::sortformerDefault();
    // The setter keeps the negative result; only building a timeline refuses negative frame
    // counts.
    adjusted.setMinDurationOff(-0.2f);  // −2.5: away from zero
    EXPECT_EQ(adjusted.minFramesOff, -3);
}

TEST(DiarizerTimelineConfig, RefusesQuotientsThatAreNotFrameCounts) {
    struct Case {
        float frameDuration;
        float seconds;
    };
    // The cases are division by zero, 0/0, infinite and NaN input, a float-overflowing quotient
    // (1e30 / 1e-30), and 1e20 frames, which is beyond the int64 range.
    for (const Case& c : {Case{0.0f, 0.2f}, Case{0.0f, 0.0f}, Case{0.08f, infinity}, Case{0.08f, notANumber},
                          Case{1e-30f, 1e30f}, Case{1.0f, 1e20f}}) {
        EXPECT_THROW(DiarizerTimelineConfig::withSeconds(1, c.frameDuration, 0.5f, 0.5f, c.seconds, 0, 0, 0, sigmoids,
                                                         std::nullopt, true),
                     std::invalid_argument)
            << c.frameDuration << " " << c.seconds;
    }
    auto config = DiarizerTimelineConfig::sortformerDefault();
    // A refused setter leaves the field at its previous value, 0 in this preset.
    EXPECT_EQ(timelineFailure([&] { config.setOffsetPadSeconds(notANumber); }),
              "offsetPadSeconds in frames must be finite and fit a 64-bit count, got nan s over 0.08 s frames");
    EXPECT_EQ(config.offsetPadFrames, 0);
}

TEST(DiarizerTimelineConfig, TimelinesRefuseInvalidConfigurations) {
    struct Case {
        void (*change)(DiarizerTimelineConfig&);
        const char* message;
    };
    // Each case breaks one field of a valid preset. The config, array and snapshot constructors
    // must all report the same message.
    const Case cases[] = {
        {[](DiarizerTimelineConfig& c) { c.numSpeakers = 0; }, "numSpeakers must be at least 1, got 0"},
        {[](DiarizerTimelineConfig& c) { c.frameDurationSeconds = 0; },
         "frameDurationSeconds must be finite and greater than 0, got 0.0"},
        {[](DiarizerTimelineConfig& c) { c.frameDurationSeconds = notANumber; },
         "frameDurationSeconds must be finite and greater than 0, got nan"},
        {[](DiarizerTimelineConfig& c) { c.frameDurationSeconds = infinity; },
         "frameDurationSeconds must be finite and greater than 0, got inf"},
        {[](DiarizerTimelineConfig& c) { c.onsetPadFrames = -1; }, "onsetPadFrames must be at least 0, got -1"},
        {[](DiarizerTimelineConfig& c) { c.offsetPadFrames = -2; }, "offsetPadFrames must be at least 0, got -2"},
        {[](DiarizerTimelineConfig& c) { c.minFramesOn = -1; }, "minFramesOn must be at least 0, got -1"},
        {[](DiarizerTimelineConfig& c) { c.minFramesOff = -1; }, "minFramesOff must be at least 0, got -1"},
        {[](DiarizerTimelineConfig& c) { c.maxStoredFrames = -1; }, "maxStoredFrames must be at least 0, got -1"},
    };
    for (const Case& c : cases) {
        auto config = DiarizerTimelineConfig::sortformerDefault();
        c.change(config);
        EXPECT_EQ(timelineFailure([&] { DiarizerTimeline timeline(config); }), c.message);
        EXPECT_EQ(timelineFailure([&] { DiarizerTimeline timeline(std::vector<float>{}, config, true); }), c.message);
        const DiarizerTimeline valid(DiarizerTimelineConfig::sortformerDefault());
        EXPECT_EQ(timelineFailure([&] { DiarizerTimeline timeline(valid.takeSnapshot(), config); }), c.message);
    }
    auto limitZero = DiarizerTimelineConfig::sortformerDefault();
    limitZero.maxStoredFrames = 0;
    // A limit of zero is valid; timelineFailure returns "no error" when nothing throws.
    EXPECT_EQ(timelineFailure([&] { DiarizerTimeline timeline(limitZero); }), "no error");
}

TEST(DiarizerActivityType, EvaluationFunctions) {
    const auto identity = evaluationFunction(sigmoids);
    // Sigmoid activity is passed through unchanged, with no clamping to [0, 1].
    EXPECT_EQ(identity(0.3f), 0.3f);
    EXPECT_EQ(identity(1.7f), 1.7f);

    const auto logOdds = evaluationFunction(DiarizerActivityType::logits);
    // Logit evaluation clamps the input to [1e-6, 1 − 1e-6] and then takes the log odds, so 0, 1
    // and 2 map to about ±13.8.
    const float high = std::log(0.999999f / (1.0f - 0.999999f));
    const float low = std::log(0.000001f / (1.0f - 0.000001f));
    EXPECT_EQ(logOdds(0.5f), 0.0f);
    EXPECT_EQ(logOdds(1.0f), high);
    EXPECT_EQ(logOdds(2.0f), high);
    EXPECT_EQ(logOdds(0.0f), low);
    EXPECT_EQ(logOdds(0.000001f), low);
    EXPECT_NEAR(high, 13.8f, 0.05f);
    EXPECT_NEAR(low, -13.8f, 0.05f);
    EXPECT_NEAR(logOdds(0.75f), std::log(3.0f), 1e-6f);
}

TEST(DiarizerSegment, OverlapAbsorbAndExtend) {
    DiarizerSegment first(0, 0, 5, true, 0.08f, 1.0f);
    const DiarizerSegment second(0, 5, 9, false, 0.08f, 0.5f);
    const DiarizerSegment apart(0, 10, 12, false, 0.08f);
    // Overlap includes touching ends: [0,5) and [5,9) overlap, while [5,9) and [10,12) do not.
    EXPECT_TRUE(first.overlaps(second));
    EXPECT_TRUE(second.overlaps(first));
    EXPECT_FALSE(second.overlaps(apart));

    first.absorb(second);
    EXPECT_EQ(first.startFrame, 0);
    EXPECT_EQ(first.endFrame, 9);
    // Absorbing takes the union of the frames and a frame-weighted mean activity: (5 × 1.0 + 4 ×
    // 0.5) / 9.
    EXPECT_FLOAT_EQ(first.activity, (5 * 1.0f + 4 * 0.5f) / 9);

    DiarizerSegment empty(1, 3, 3, false, 0.08f, 0.7f);
    empty.absorb(DiarizerSegment(1, 7, 7, false, 0.08f, 0.9f));
    // Two zero-length segments have no frames to weight, so the activity becomes 0 instead of a
    // division by zero.
    EXPECT_EQ(empty.activity, 0.0f);
    EXPECT_EQ(empty.endFrame, 7);

    DiarizerSegment grown(2, 4, 6, false, 0.08f);
    // The extend calls only grow a segment; a value inside the current range leaves it as it is.
    grown.extendEnd(5);
    grown.extendStart(5);
    EXPECT_EQ(grown.startFrame, 4);
    EXPECT_EQ(grown.endFrame, 6);
    grown.extendEnd(8);
    grown.extendStart(-2);
    EXPECT_EQ(grown.startFrame, -2);
    EXPECT_EQ(grown.endFrame, 8);
    EXPECT_EQ(grown.length(), 10);
    // Timing is frames × frame length: 10 × 0.08 = 0.8 s, and the start is −2 × 0.08 = −0.16 s.
    EXPECT_FLOAT_EQ(grown.duration(), 0.8f);
    EXPECT_FLOAT_EQ(grown.startTime(), -0.16f);
}

TEST(DiarizerSegment, OrderEqualityLabelAndIds) {
    const DiarizerSegment a(2, 3, 5, false, 0.08f, 0.9f);
    const DiarizerSegment sameFrames(2, 3, 5, true, 0.04f, 0.1f);
    // Equality looks only at slot and frames; the finalized flag, frame length, activity and the
    // per-segment id are ignored.
    EXPECT_EQ(a, sameFrames);
    EXPECT_NE(a.id, sameFrames.id);
    EXPECT_NE(a, DiarizerSegment(1, 3, 5, false, 0.08f));
    EXPECT_LT(DiarizerSegment(3, 1, 9, false, 0.08f), a);  // start first
    EXPECT_LT(DiarizerSegment(3, 3, 4, false, 0.08f), a);  // then end
    EXPECT_LT(DiarizerSegment(1, 3, 5, false, 0.08f), a);  // then slot
    EXPECT_EQ(a.speakerLabel(), "Speaker 2");

    const auto timed = DiarizerSegment::fromTimes(0, 0.2f, 0.36f, false, 0.08f);
    // Times are divided by the frame length and rounded half away from zero: 0.2 / 0.08 = 2.5 → 3
    // and 0.36 / 0.08 = 4.5 → 5.
    EXPECT_EQ(timed.startFrame, 3);  // 2.5
    EXPECT_EQ(timed.endFrame, 5);    // 4.5
    EXPECT_THROW(DiarizerSegment::fromTimes(0, infinity, 1, false, 0.08f), std::invalid_argument);
}

TEST(DiarizerChunkResult, LookupsStayInsideTheArrays) {
    // Two slots, finalized frames {0.1, 0.2}, {0.3, 0.4}; one tentative frame.
    const DiarizerChunkResult chunk(7, {0.1f, 0.2f, 0.3f, 0.4f}, 2, {0.5f, 0.6f}, 1);
    EXPECT_EQ(chunk.tentativeStartFrame(), 9);
    // Frames here are relative to the chunk, and the value sits at frame × slots + speaker: (1, 1,
    // 2) reads index 3, which holds 0.4.
    EXPECT_EQ(chunk.probability(1, 1, 2), 0.4f);
    EXPECT_EQ(chunk.probability(0, 1, 2), 0.3f);
    EXPECT_EQ(chunk.tentativeProbability(1, 0, 2), 0.6f);

    struct Case {
        int64_t speaker, frame, numSpeakers;
    };
    // Out-of-range speakers or frames, a zero slot count and a frame large enough to overflow the
    // index all read as 0, not NaN.
    for (const Case& c : {Case{0, 2, 2}, Case{2, 0, 2}, Case{-1, 0, 2}, Case{0, -1, 2}, Case{0, 0, 0},
                          Case{0, std::numeric_limits<int64_t>::max(), 2}}) {
        EXPECT_EQ(chunk.probability(c.speaker, c.frame, c.numSpeakers), 0.0f) << c.speaker << " " << c.frame;
        EXPECT_EQ(chunk.tentativeProbability(c.speaker, c.frame, c.numSpeakers), 0.0f) << c.speaker << " " << c.frame;
    }
    // A frame count beyond what the array holds reads nothing past it.
    const DiarizerChunkResult claimsMore(0, {0.1f, 0.2f}, 5, {}, 3);
    EXPECT_EQ(claimsMore.probability(0, 3, 2), 0.0f);
    EXPECT_EQ(claimsMore.tentativeProbability(0, 1, 2), 0.0f);
}

TEST(DiarizerTimelineError, DescriptionsAndPayload) {
    // Besides the message, the error carries its kind, the offending count and the slot count.
    const auto finalized = DiarizerTimelineError::misalignedFinalizedPredictions(10, 4);
    EXPECT_STREQ(finalized.what(),
                 "The number of finalized predictions (10) isn't a multiple of the speaker count (4).");
    EXPECT_EQ(finalized.kind(), DiarizerTimelineError::Kind::misalignedFinalizedPredictions);
    EXPECT_EQ(finalized.count(), 10);
    EXPECT_EQ(finalized.numSpeakers(), 4);
    EXPECT_STREQ(DiarizerTimelineError::misalignedTentativePredictions(6, 4).what(),
                 "The number of tentative predictions (6) isn't a multiple of the speaker count (4).");
}

TEST(DiarizerSpeaker, DescriptionCountsAndDurations) {
    DiarizerSpeaker speaker(platform::UUID::random(), 2);
    // A speaker with no name is described by its slot number.
    EXPECT_EQ(speaker.description(), "Speaker 2");
    EXPECT_FALSE(speaker.hasSegments());
    EXPECT_FALSE(speaker.lastSegment().has_value());
    speaker.rename("Anna");
    EXPECT_EQ(speaker.description(), "Anna");
    speaker.reassign(3);
    EXPECT_EQ(speaker.index(), 3);

    speaker.appendFinalized(DiarizerSegment(3, 0, 4, true, 0.08f));
    speaker.appendFinalized(DiarizerSegment(3, 6, 7, true, 0.08f));
    speaker.appendTentative(DiarizerSegment(3, 9, 12, false, 0.08f));
    EXPECT_EQ(speaker.segmentCount(), 3);
    EXPECT_EQ(speaker.finalizedSegmentCount(), 2);
    EXPECT_EQ(speaker.tentativeSegmentCount(), 1);
    // Speech frames sum the segment lengths, 4 + 1 + 3 = 8, and the durations multiply by 0.08 s.
    EXPECT_EQ(speaker.numSpeechFrames(), 8);
    EXPECT_EQ(speaker.numFinalizedSpeechFrames(), 5);
    EXPECT_EQ(speaker.numTentativeSpeechFrames(), 3);
    EXPECT_FLOAT_EQ(speaker.speechDuration(), 0.64f);
    EXPECT_FLOAT_EQ(speaker.finalizedSpeechDuration(), 0.4f);
    EXPECT_FLOAT_EQ(speaker.tentativeSpeechDuration(), 0.24f);
    EXPECT_EQ(speaker.lastSegment()->startFrame, 9);

    // reset clears segments only; name and slot survive.
    speaker.reset();
    EXPECT_FALSE(speaker.hasSegments());
    EXPECT_EQ(speaker.name(), "Anna");
    EXPECT_EQ(speaker.index(), 3);
}

TEST(DiarizerSpeaker, PopsTakeTentativeFirst) {
    DiarizerSpeaker speaker(platform::UUID::random(), 0);
    speaker.appendFinalized(DiarizerSegment(0, 0, 2, true, 0.08f));
    // popLast without an argument takes from the tentative list first and falls back to the
    // finalized one.
    EXPECT_EQ(speaker.popLast()->endFrame, 2);  // one finalized, no tentative
    EXPECT_FALSE(speaker.popLast().has_value());

    // append routes each segment by its own flag, while appendTentative always uses the tentative
    // list.
    speaker.append(DiarizerSegment(0, 0, 2, true, 0.08f));
    speaker.append(DiarizerSegment(0, 3, 4, false, 0.08f));
    speaker.appendTentative(DiarizerSegment(0, 5, 6, true, 0.08f));  // the flag does not choose the list
    EXPECT_EQ(speaker.finalizedSegmentCount(), 1);
    EXPECT_EQ(speaker.tentativeSegmentCount(), 2);
    // popLast(true) pops only from the finalized list and popLast(false) only from the tentative
    // one.
    EXPECT_EQ(speaker.popLast(true)->startFrame, 0);
    EXPECT_FALSE(speaker.popLastFinalized().has_value());
    EXPECT_EQ(speaker.popLast(false)->startFrame, 5);
    EXPECT_EQ(speaker.popLastTentative()->startFrame, 3);
    EXPECT_FALSE(speaker.popLastTentative().has_value());
}

TEST(DiarizerSpeaker, PopLastIfLooksAtTheLastSegment) {
    DiarizerSpeaker speaker(platform::UUID::random(), 0);
    EXPECT_FALSE(speaker.popLastIf([](const DiarizerSegment&) { return true; }).has_value());
    speaker.appendFinalized(DiarizerSegment(0, 0, 2, true, 0.08f));
    speaker.appendTentative(DiarizerSegment(0, 4, 6, false, 0.08f));

    // Only the very last segment (the tentative one at frame 4) is tested. The finalized segment
    // at frame 0 matches the predicate but is not reached.
    EXPECT_FALSE(speaker.popLastIf([](const DiarizerSegment& s) { return s.startFrame < 4; }).has_value());
    // A throwing predicate propagates, and both segments stay in place.
    EXPECT_THROW(speaker.popLastIf([](const DiarizerSegment&) -> bool { throw std::runtime_error("no"); }),
                 std::runtime_error);
    EXPECT_EQ(speaker.segmentCount(), 2);
    EXPECT_EQ(speaker.popLastIf([](const DiarizerSegment& s) { return s.startFrame == 4; })->endFrame, 6);
    EXPECT_EQ(speaker.popLastIf([](const DiarizerSegment&) { return true; })->endFrame, 2);
    EXPECT_FALSE(speaker.hasSegments());
}

TEST(DiarizerSpeaker, FinalizeMarksWhatItMoves) {
    DiarizerSpeaker speaker(platform::UUID::random(), 1, "Bo");
    speaker.appendFinalized(DiarizerSegment(1, 0, 2, true, 0.08f));
    speaker.appendTentative(DiarizerSegment(1, 3, 5, false, 0.08f, 0.7f));
    // finalize moves tentative segments into the finalized list, marks them finalized and keeps
    // their activity.
    speaker.finalize();
    EXPECT_EQ(speaker.tentativeSegmentCount(), 0);
    const auto finalized = speaker.finalizedSegments();
    ASSERT_EQ(finalized.size(), 2u);
    EXPECT_TRUE(finalized[1].isFinalized);
    EXPECT_EQ(finalized[1].activity, 0.7f);

    // Popped and appended again, the moved segment stays in the finalized list.
    speaker.append(*speaker.popLast());
    EXPECT_EQ(speaker.finalizedSegmentCount(), 2);
    EXPECT_EQ(speaker.tentativeSegmentCount(), 0);
}

TEST(DiarizerSpeaker, SnapshotRollbackAndCopy) {
    DiarizerSpeaker speaker(platform::UUID::random(), 1, "Bo");
    speaker.appendFinalized(DiarizerSegment(1, 0, 2, true, 0.08f));
    const auto snapshot = speaker.takeSnapshot();

    speaker.appendTentative(DiarizerSegment(1, 3, 5, false, 0.08f));
    speaker.rename("Cy");
    speaker.reassign(2);
    // Rolling back with true restores segments and slot but keeps the current name; passing false
    // restores the name too.
    speaker.rollback(snapshot, true);
    EXPECT_EQ(speaker.name(), "Cy");
    EXPECT_EQ(speaker.index(), 1);
    EXPECT_EQ(speaker.segmentCount(), 1);
    speaker.rollback(snapshot, false);
    EXPECT_EQ(speaker.name(), "Bo");

    const DiarizerSpeaker copy(snapshot);
    // A speaker built from a snapshot gets its own id and compares unequal to the source, while
    // carrying the snapshot's name and segments.
    EXPECT_NE(copy.id(), speaker.id());
    EXPECT_FALSE(copy == speaker);
    EXPECT_EQ(copy.name(), "Bo");
    EXPECT_EQ(copy.finalizedSegments(), snapshot.finalizedSegments);

    speaker.setTentativeSegments({DiarizerSegment(1, 8, 9, false, 0.08f)});
    // The tentative list set just before ends up empty.
    speaker.clearTentative(false);
    EXPECT_EQ(speaker.tentativeSegmentCount(), 0);
}
