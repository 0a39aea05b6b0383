/*
 * Table-driven tests for the speaker clustering helpers: cosine distance, embedding validation,
 * assignment presets, nearest-speaker search, speaker creation, embedding blending, bounded
 * raw-embedding lists, merging, averaging and per-segment updates. Most cases run under a fresh
 * ScopedSystemLogRecorder, so a test can check both the returned value and the exact error line
 * that was logged. The helpers raws and negated build fixtures whose timestamps and directions are
 * known in advance.
 */
#include "Platform/Log/RecordingSystemLog.h"
#include "Vokaline/Diarizer/Clustering/SpeakerEmbeddings.h"
#include "Vokaline/Diarizer/Clustering/SpeakerUtilities.h"
#include "Vokaline/Diarizer/Core/VDSPOperations.h"
#include "Vokaline/Support/FloatLimits.h"
#include "Vokaline/Diarizer/DiarizerTestSupport.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace vokaline;
using namespace vokaline::SpeakerUtilities;
using platform::SystemLogType;
using platform::UUID;
using lorvane::testing::infinity;
using lorvane::testing::notANumber;
using vokaline::test::dateAt;

namespace {

// Builds count entries, each with a new random segment id, the embedding (1, i) and the timestamp
// firstSecond + i, so later entries are newer. For example, raws(3, 0) gives (1,0), (1,1) and
// (1,2) at seconds 0, 1 and 2, and lists with different firstSecond values can overlap in time.
std::vector<RawEmbedding> raws(size_t count, int64_t firstSecond) {
    std::vector<RawEmbedding> list;
    for (size_t i = 0; i < count; ++i)
        list.emplace_back(UUID::random(), std::vector<float>{1, static_cast<float>(i)},
                          dateAt(firstSecond + static_cast<int64_t>(i)));
    return list;
}

// Takes its argument by value and flips each sign, so the cosine distance between the result and
// the input should be 2.
std::vector<float> negated(std::vector<float> vector) {
    for (float& value : vector) value = -value;
    return vector;
}

}  // namespace

TEST(SpeakerUtilities, CosineDistance) {
    // This one vector serves both the identity case (distance 0) and the negation case (distance
    // 2).
    const std::vector<float> unit = test::randomUnit(1);
    // a = (x, 0) against (0.6, 0.8): with x² within 0.001 of 1 the dot product
    // (0.6·x) is taken as it stands, beyond it the similarity is divided out.
    const float inside = std::sqrt(1.0009f);
    // With x² = 1.0009 the expected distance is 1 − 0.6·1.00045 ≈ 0.39973. With x² = 1.0011 the
    // vector is normalised to (1, 0), giving 0.4. The gap of about 0.00027 is far wider than the
    // 2e-6 tolerance, so these two cases tell the two paths apart.
    const float outside = std::sqrt(1.0011f);
    struct Case {
        const char* name;
        std::vector<float> a, b;
        float expected;
        const char* line;  // logged as an error-level line, or none
    };
    const std::vector<Case> cases = {
        {"itself", unit, unit, 0, nullptr},
        {"negation", unit, negated(unit), 2, nullptr},
        {"unit shortcut", {inside, 0}, {0.6f, 0.8f}, 1 - 0.6f * inside, nullptr},
        {"outside the shortcut", {outside, 0}, {0.6f, 0.8f}, 0.4f, nullptr},
        {"lengths differ", std::vector<float>(256, 1), std::vector<float>(255, 1), infinity,
         "Invalid embeddings: a.count=256, b.count=255"},
        {"empty", {}, {}, infinity, "Invalid embeddings: a.count=0, b.count=0"},
        {"zero vector", std::vector<float>(256, 0), unit, infinity, "Zero magnitude embedding detected"},
        {"NaN", {notANumber, 1}, {1, 0}, infinity, "Zero magnitude embedding detected"},
    };
    // Each case gets its own recorder, so lines logged by one case cannot satisfy or spoil the
    // checks of the next.
    for (const Case& c : cases) {
        platform::ScopedSystemLogRecorder log;
        const float distance = cosineDistance(c.a, c.b);
        // Infinite results are compared exactly, because EXPECT_NEAR with two infinities computes
        // a NaN difference and would fail.
        if (std::isinf(c.expected))
            EXPECT_EQ(distance, infinity) << c.name;
        else
            EXPECT_NEAR(distance, c.expected, 2e-6f) << c.name;
        if (c.line)
            EXPECT_TRUE(log->contains(SystemLogType::error, c.line)) << c.name;
        else
            EXPECT_TRUE(log->messages().empty()) << c.name;
    }
    // A query compared with many gives the same distance as the pairwise form.
    const CosineDistanceQuery query(unit);
    const std::vector<float> other = test::randomUnit(2);
    // Exact equality is required here, so the query form must give the same bits as the pairwise
    // call, not just a close value.
    EXPECT_EQ(query.distanceTo(other), cosineDistance(unit, other));
}

// The order of checks is fixed. A NaN component makes the magnitude NaN, which fails the magnitude
// test and is reported as "nan" before the NaN/Inf check runs. An infinite component passes the
// magnitude test and is caught only by the later check. Each rejection logs exactly one line, so
// checking stops at the first failure.
TEST(SpeakerUtilities, ValidateEmbeddingChecksInOrder) {
    struct Case {
        std::vector<float> embedding;
        bool valid;
        SystemLogType type;
        const char* line;
    };
    const std::vector<Case> cases = {
        {{}, false, SystemLogType::error, "Empty embedding"},
        {{0.06f, 0.08f}, false, SystemLogType::error, "Low magnitude embedding: 0.1"},  // not above 0.1
        {{notANumber, 1}, false, SystemLogType::error, "Low magnitude embedding: nan"},
        {{infinity, 1}, false, SystemLogType::error, "Embedding contains NaN or Inf"},
        {{0.6f, 0.8f}, true, SystemLogType::info, nullptr},
    };
    for (const Case& c : cases) {
        platform::ScopedSystemLogRecorder log;
        // The threshold is 0.1, and (0.06, 0.08) has magnitude exactly 0.1, so the bound itself is
        // rejected.
        EXPECT_EQ(validateEmbedding(c.embedding, 0.1f), c.valid) << (c.line ? c.line : "valid");
        if (c.line)
            EXPECT_EQ(log->messages(), std::vector<std::string>{c.line});
        else
            EXPECT_TRUE(log->messages().empty());
    }
}

// Under the macOS preset, distance 0.1 assigns even at 0.5 s, while 0.3 at 0.5 s is refused as too
// short. Updating needs 4.0 s: 0.45 at 4.0 updates, but 0.45 at 3.9 only assigns. NaN and infinite
// distances fall into "Distance too far".
TEST(SpeakerUtilities, AssignmentDecisionWithThePresets) {
    struct Case {
        float distance, duration;
        bool assign, update;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {0.1f, 0.5f, true, false, "Very high confidence match"},
        {0.1f, 4.0f, true, true, "Very high confidence match"},
        {0.3f, 0.5f, false, false, "Duration too short"},
        {0.65f, 10, false, false, "Distance too far"},
        {notANumber, 10, false, false, "Distance too far"},
        {infinity, 10, false, false, "Distance too far"},
        {0.45f, 4.0f, true, true, "Sufficient confidence and duration"},
        {0.45f, 3.9f, true, false, "Sufficient confidence and duration"},
        {0.5f, 10, true, false, "Sufficient confidence and duration"},
    };
    for (const Case& c : cases) {
        const AssignmentDecision decision = shouldAssignSpeaker(c.distance, c.duration, AssignmentConfig::macOS);
        EXPECT_EQ(decision.shouldAssign, c.assign) << c.distance << " " << c.duration;
        EXPECT_EQ(decision.shouldUpdate, c.update) << c.distance << " " << c.duration;
        EXPECT_EQ(decision.reason, c.reason) << c.distance << " " << c.duration;
    }
    // The confidence here is 0.9, which is 1 minus the distance 0.1.
    EXPECT_FLOAT_EQ(shouldAssignSpeaker(0.1f, 0.5f, AssignmentConfig::macOS).confidence, 0.9f);

    // Comparing whole structs shows that the iOS preset differs from macOS only in
    // maxDistanceForAssignment, and that current is the macOS preset.
    EXPECT_EQ(AssignmentConfig::current, AssignmentConfig::macOS);
    AssignmentConfig iOS = AssignmentConfig::macOS;
    iOS.maxDistanceForAssignment = 0.55f;
    EXPECT_EQ(AssignmentConfig::iOS, iOS);
    // A distance of 0.6 is beyond the iOS limit of 0.55.
    EXPECT_EQ(shouldAssignSpeaker(0.6f, 10, AssignmentConfig::iOS).reason, "Distance too far");
}

TEST(SpeakerUtilities, ClosestSpeakerIsTheFirstOfTheNearest) {
    const std::vector<float> query = test::randomUnit(3);
    std::vector<Speaker> candidates = {
        Speaker("far", std::nullopt, test::atDistance(query, 0.5f, 4)),
        Speaker("near", std::nullopt, test::atDistance(query, 0.2f, 5)),
        Speaker("as near", std::nullopt, {1}),
        Speaker("broken", std::nullopt, std::vector<float>(255, 1)),
    };
    // Copying the embedding makes the tie exact, replacing the one-element placeholder.
    candidates[2].currentEmbedding = candidates[1].currentEmbedding;
    const ClosestSpeaker closest = findClosestSpeaker(query, candidates);
    ASSERT_TRUE(closest.speaker.has_value());
    EXPECT_EQ(closest.speaker->id(), "near");
    EXPECT_NEAR(closest.distance, 0.2f, 1e-5f);

    // With no candidates, no speaker is returned and the distance stays infinite.
    const ClosestSpeaker none = findClosestSpeaker(query, {});
    EXPECT_FALSE(none.speaker.has_value());
    EXPECT_EQ(none.distance, infinity);
}

TEST(SpeakerUtilities, CreationIsValidated) {
    const std::vector<float> embedding = {3, 4};
    {
        platform::ScopedSystemLogRecorder log;
        // A duration of 3.9 s is below the preset's 4.0 s minimum. The failure reason carries both
        // values with one decimal place.
        const auto result = validateSpeakerCreation("7", std::nullopt, 3.9f, embedding, AssignmentConfig::macOS);
        ASSERT_TRUE(std::holds_alternative<SpeakerCreationFailure>(result));
        EXPECT_EQ(std::get<SpeakerCreationFailure>(result).reason, "Duration 3.9 < minimum 4.0");
        EXPECT_FALSE(createSpeaker("7", std::nullopt, 3.9f, embedding, AssignmentConfig::macOS).has_value());
        // createSpeaker logs the validation reason behind the prefix "Failed to create speaker: "
        // and returns nothing.
        EXPECT_TRUE(log->contains(SystemLogType::error, "Failed to create speaker: Duration 3.9 < minimum 4.0"));
    }
    // Both vectors have magnitude 0.1 or less. They fail the quality checks even though 4.0 s
    // meets the duration minimum, which shows the minimum is inclusive.
    for (const std::vector<float>& weak : {std::vector<float>{0.06f, 0.08f}, std::vector<float>{0, 0}}) {
        platform::ScopedSystemLogRecorder log;
        const auto result = validateSpeakerCreation("7", std::nullopt, 4.0f, weak, AssignmentConfig::macOS);
        ASSERT_TRUE(std::holds_alternative<SpeakerCreationFailure>(result));
        EXPECT_EQ(std::get<SpeakerCreationFailure>(result).reason, "Invalid embedding: failed quality checks");
        EXPECT_FALSE(createSpeaker("7", std::nullopt, 4.0f, weak, AssignmentConfig::macOS).has_value());
        EXPECT_TRUE(
            log->contains(SystemLogType::error, "Failed to create speaker: Invalid embedding: failed quality checks"));
    }

    const auto params = validateSpeakerCreation("7", std::nullopt, 4.0f, embedding, AssignmentConfig::macOS);
    ASSERT_TRUE(std::holds_alternative<SpeakerCreationParams>(params));
    // With no name given, the name becomes "Speaker " followed by the id, and the stored embedding
    // is (3,4) normalised to (0.6, 0.8).
    EXPECT_EQ(std::get<SpeakerCreationParams>(params).name, "Speaker 7");
    EXPECT_EQ(std::get<SpeakerCreationParams>(params).embedding, VDSPOperations::l2Normalize(embedding));

    const auto speaker = createSpeaker("7", "Vera", 4.5f, embedding, AssignmentConfig::macOS);
    ASSERT_TRUE(speaker.has_value());
    EXPECT_EQ(speaker->id(), "7");
    EXPECT_EQ(speaker->name, "Vera");
    EXPECT_EQ(speaker->currentEmbedding, VDSPOperations::l2Normalize(embedding));
    EXPECT_EQ(speaker->duration, 4.5f);
    // A new speaker starts with matching creation and update times, an update count of 1, no raw
    // embeddings and isPermanent false.
    EXPECT_EQ(speaker->createdAt, speaker->updatedAt);
    EXPECT_EQ(speaker->updateCount, 1);
    EXPECT_TRUE(speaker->rawEmbeddings.empty());
    EXPECT_FALSE(speaker->isPermanent);
}

TEST(SpeakerUtilities, UpdateEmbeddingBlendsUnitVectors) {
    const std::vector<float> current = {3, 4};
    const std::vector<float> incoming = {0, 2};
    ASSERT_TRUE(updateEmbedding(current, incoming, 1).has_value());
    // Both inputs are normalised before blending, so weight 1 returns the current vector as a unit
    // vector and weight 0 returns the incoming one.
    EXPECT_EQ(*updateEmbedding(current, incoming, 1), VDSPOperations::l2Normalize(current));
    EXPECT_EQ(*updateEmbedding(current, incoming, 0), VDSPOperations::l2Normalize(incoming));
    // Half and half of (0.6, 0.8) and (0, 1).
    const auto half = updateEmbedding(current, incoming, 0.5f);
    ASSERT_TRUE(half.has_value());
    // (0.6,0.8)/2 + (0,1)/2 = (0.3, 0.9). Normalising keeps the ratio between components, so the
    // ratio is checked rather than the values.
    EXPECT_NEAR((*half)[0] / (*half)[1], 0.3f / 0.9f, 1e-6f);

    // Empty inputs, differing lengths and a low-magnitude incoming vector (0.01, 0) each return
    // nothing and log the same error.
    for (const auto& [a, b] :
         {std::pair{std::vector<float>{}, std::vector<float>{}}, std::pair{current, std::vector<float>{1, 0, 0}},
          std::pair{current, std::vector<float>{0.01f, 0}}}) {
        platform::ScopedSystemLogRecorder log;
        EXPECT_FALSE(updateEmbedding(a, b, 0.9f).has_value());
        EXPECT_TRUE(log->contains(SystemLogType::error, "Invalid embeddings for update"));
    }
}

// When a list is already at or over capacity, exactly one entry is dropped: 60 held stays 60. A
// capacity below 1 acts as 1. In these cases recalculation is requested exactly when the result
// holds three or more entries.
TEST(SpeakerUtilities, RawEmbeddingListIsBounded) {
    const UUID id = UUID::random();
    struct Case {
        size_t held, capacity;
        size_t length;
        bool recalculate;
    };
    const std::vector<Case> cases = {
        {0, 50, 1, false},  {1, 50, 2, false},  {2, 50, 3, true},
        {50, 50, 50, true}, {60, 50, 60, true},  // over capacity already: one entry goes, whatever the excess
        {1, 1, 1, false},   {1, 0, 1, false},    // a capacity below 1 counts as 1
        {0, 0, 1, false},
    };
    for (const Case& c : cases) {
        const std::vector<RawEmbedding> list = raws(c.held, 0);
        // The new embedding (0, 5) is stored normalised as (0, 1) and appended at the back.
        const auto added = addRawEmbedding(list, id, {0, 5}, dateAt(1000), c.capacity);
        ASSERT_TRUE(added.has_value()) << c.held << "/" << c.capacity;
        EXPECT_EQ(added->updated.size(), c.length) << c.held << "/" << c.capacity;
        EXPECT_EQ(added->shouldRecalculate, c.recalculate) << c.held << "/" << c.capacity;
        EXPECT_EQ(added->updated.back(), RawEmbedding(id, {0, 1}, dateAt(1000)));
        // When the list was full, the oldest entry at the front is dropped, so the old second
        // entry leads. held > 1 guards the access to list[1].
        if (c.held >= std::max<size_t>(c.capacity, 1) && c.held > 1) {
            EXPECT_EQ(added->updated.front(), list[1]) << "the first entry is the one dropped";
        }
    }
    platform::ScopedSystemLogRecorder log;
    // A vector of magnitude 0.01 is refused, and the log names the rejected segment id.
    EXPECT_FALSE(addRawEmbedding(raws(2, 0), id, {0.01f, 0}, dateAt(0), 50).has_value());
    EXPECT_TRUE(log->contains(SystemLogType::error, "Invalid embedding for segment " + id.string()));

    const std::vector<RawEmbedding> list = raws(3, 0);
    // Removal goes by segment id and keeps the order of the remaining entries. Recalculation is
    // requested here, with two entries left, but not when the list becomes empty or the id is
    // absent.
    const auto removal = removeRawEmbedding(list, list[1].segmentId);
    EXPECT_EQ(removal.removed, list[1]);
    EXPECT_EQ(removal.updated, (std::vector<RawEmbedding>{list[0], list[2]}));
    EXPECT_TRUE(removal.shouldRecalculate);
    const auto last = removeRawEmbedding({list[0]}, list[0].segmentId);
    EXPECT_TRUE(last.updated.empty());
    EXPECT_FALSE(last.shouldRecalculate);
    const auto missing = removeRawEmbedding(list, UUID::random());
    EXPECT_EQ(missing.updated, list);
    EXPECT_FALSE(missing.removed.has_value());
    EXPECT_FALSE(missing.shouldRecalculate);
}

TEST(SpeakerUtilities, MergeKeepsTheNewestBeyondCapacity) {
    // Seconds 0…29 and 15…44: seconds 15…29 are in both lists.
    const std::vector<RawEmbedding> first = raws(30, 0);
    const std::vector<RawEmbedding> second = raws(30, 15);
    const SpeakerMerge merged = mergeSpeakers(first, 2.0f, second, 3.0f, 50);
    ASSERT_EQ(merged.mergedRaw.size(), 50u);
    EXPECT_EQ(merged.mergedRaw.front(), second.back());
    for (size_t i = 1; i < merged.mergedRaw.size(); ++i)
        EXPECT_GE(merged.mergedRaw[i - 1].timestamp, merged.mergedRaw[i].timestamp);
    // Equal times keep the given order: the first speaker's entry of second 29 leads.
    const auto at29 = std::find(merged.mergedRaw.begin(), merged.mergedRaw.end(), first[29]);
    ASSERT_NE(at29, merged.mergedRaw.end());
    // second[14] has timestamp 15 + 14 = 29, the same as first[29].
    EXPECT_EQ(*(at29 + 1), second[14]);
    // The durations add up: 2.0 + 3.0 = 5.0. The new main embedding is the average of only the
    // kept entries.
    EXPECT_EQ(merged.mergedDuration, 5.0f);
    std::vector<std::vector<float>> kept;
    for (const RawEmbedding& raw : merged.mergedRaw) kept.push_back(raw.embedding);
    EXPECT_EQ(merged.newMainEmbedding, averageEmbeddings(kept));

    // At 40 entries against a capacity of 50 nothing is dropped or sorted. The result is the first
    // list followed by the second, so index 0 is second 100 and index 20 is second 0.
    const SpeakerMerge small = mergeSpeakers(raws(20, 100), 0, raws(20, 0), 0, 50);
    ASSERT_EQ(small.mergedRaw.size(), 40u);
    EXPECT_EQ(small.mergedRaw[0].timestamp, dateAt(100));
    EXPECT_EQ(small.mergedRaw[20].timestamp, dateAt(0));

    // Capacity 0 acts as 1. Only the newest entry of the four, second 11 from raws(2, 10), is
    // kept.
    const SpeakerMerge tiny = mergeSpeakers(raws(2, 0), 0, raws(2, 10), 0, 0);
    ASSERT_EQ(tiny.mergedRaw.size(), 1u);
    EXPECT_EQ(tiny.mergedRaw[0].timestamp, dateAt(11));

    // Merging two empty lists gives no entries and no main embedding, because averaging nothing
    // returns nothing.
    const SpeakerMerge empty = mergeSpeakers({}, 1, {}, 1, 50);
    EXPECT_TRUE(empty.mergedRaw.empty());
    EXPECT_FALSE(empty.newMainEmbedding.has_value());
}

TEST(SpeakerUtilities, AveragingPassesOverOtherLengths) {
    // The first embedding's length sets the length of the result, and entries of other lengths are
    // skipped. (1,0) and (0,3) average to (0.5, 1.5) before normalising, and (5,5,5) is ignored.
    const auto mean = averageEmbeddings({{1, 0}, {5, 5, 5}, {0, 3}});
    ASSERT_TRUE(mean.has_value());
    EXPECT_EQ(*mean, VDSPOperations::l2Normalize({0.5f, 1.5f}));
    const std::vector<float> a = test::randomUnit(6), b = test::randomUnit(7);
    std::vector<float> sum(256);
    for (size_t i = 0; i < 256; ++i) sum[i] = (a[i] + b[i]) / 2;
    EXPECT_EQ(averageEmbeddings({a, test::randomUnit(8, 255), b}), VDSPOperations::l2Normalize(sum));
    // An empty input returns nothing. So does an empty first entry, even when a later entry is
    // valid.
    EXPECT_FALSE(averageEmbeddings({}).has_value());
    EXPECT_FALSE(averageEmbeddings({{}, {1, 0}}).has_value());
}

TEST(SpeakerUtilities, UpdateBySegment) {
    const UUID id = UUID::random();
    const std::vector<RawEmbedding> list = raws(2, 0);
    {
        platform::ScopedSystemLogRecorder log;
        // A 0.5 s segment, checked against the last argument 1.0, is refused without logging
        // anything. A 2 s segment whose embedding has magnitude 0.05 is refused as well.
        EXPECT_FALSE(updateSpeakerWithSegment({1, 0}, list, 1, 0.5f, {0, 1}, id, 0.9f, 1.0f).has_value());
        EXPECT_TRUE(log->messages().empty());
        EXPECT_FALSE(updateSpeakerWithSegment({1, 0}, list, 1, 2, {0, 0.05f}, id, 0.9f, 1.0f).has_value());
    }
    // The main embedding is blended with weight 0.9 toward the current vector. The segment's
    // embedding (0,3) is appended as (0,1) under its segment id, and the durations add: 1.5 + 2.0
    // = 3.5. The list grows to three entries, so recalculation is requested.
    const auto update = updateSpeakerWithSegment({1, 0}, list, 1.5f, 2.0f, {0, 3}, id, 0.9f, 1.0f);
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->updatedMainEmbedding, updateEmbedding({1, 0}, {0, 1}, 0.9f));
    ASSERT_EQ(update->updatedRawEmbeddings.size(), 3u);
    EXPECT_EQ(update->updatedRawEmbeddings.back().segmentId, id);
    EXPECT_EQ(update->updatedRawEmbeddings.back().embedding, (std::vector<float>{0, 1}));
    EXPECT_EQ(update->updatedDuration, 3.5f);
    EXPECT_TRUE(update->shouldRecalculate);

    // A refused blend (no current embedding) still returns the rest.
    const auto withoutMain = updateSpeakerWithSegment({}, {}, 0, 2.0f, {0, 3}, id, 0.9f, 1.0f);
    ASSERT_TRUE(withoutMain.has_value());
    EXPECT_FALSE(withoutMain->updatedMainEmbedding.has_value());
    EXPECT_EQ(withoutMain->updatedRawEmbeddings.size(), 1u);
    // Only one raw entry exists afterwards, so no recalculation is requested.
    EXPECT_FALSE(withoutMain->shouldRecalculate);
}
