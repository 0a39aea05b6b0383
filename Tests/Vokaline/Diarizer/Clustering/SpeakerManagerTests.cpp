/*
 * Tests SpeakerManager on embeddings drawn from seeded random directions, so every distance can be
 * reproduced. Assignment compares cosine distances against a speaker threshold of 0.84 and an
 * embedding threshold of 0.56. It either creates numbered speakers from a counter or refines a
 * stored one. Further tests cover loading modes, permanence, merging, removal, moving raw
 * embeddings, statistics, and the log lines that ScopedSystemLogRecorder captures.
 */
#include "Platform/Audio/AudioFormat.h"
#include "Platform/Log/RecordingSystemLog.h"
#include "Vokaline/Diarizer/Clustering/SpeakerEmbeddings.h"
#include "Vokaline/Diarizer/Clustering/SpeakerManager.h"
#include "Vokaline/Diarizer/Clustering/SpeakerUtilities.h"
#include "Vokaline/Diarizer/Core/VDSPOperations.h"
#include "Vokaline/Support/FloatLimits.h"
#include "Vokaline/Diarizer/DiarizerTestSupport.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace vokaline;
using platform::SystemLogType;
using platform::UUID;
using test::atDistance;
using test::randomUnit;
using lorvane::testing::infinity;
using vokaline::test::dateAt;

namespace {

// The online diarizer's settings: 0.7 × 1.2 and 0.7 × 0.8.
SpeakerManager onlineManager() { return SpeakerManager(0.7f * 1.2f, 0.7f * 0.8f, 1.0f, 2.0f); }

// Creates a speaker from a fresh random direction; returns its id.
std::string created(SpeakerManager& manager, uint64_t seed, float duration = 2.0f) {
    // Returns "none" when no speaker is created, which the counter-limit test relies on.
    const auto speaker = manager.assignSpeaker(randomUnit(seed), duration, 1.0f);
    return speaker ? speaker->id() : "none";
}

// Ids in the order getSpeakerList returns them, used to check insertion order.
std::vector<std::string> listedIds(const SpeakerManager& manager) {
    std::vector<std::string> ids;
    for (const Speaker& speaker : manager.getSpeakerList()) ids.push_back(speaker.id());
    return ids;
}

// Wraps upsertSpeaker with duration 1, no raw embeddings and update count 1, leaving only the id,
// vector, update time and permanence to vary.
void upsert(SpeakerManager& manager, const std::string& id, const std::vector<float>& embedding,
            std::optional<platform::Date> updatedAt = std::nullopt, bool permanent = false) {
    manager.upsertSpeaker(id, std::nullopt, embedding, 1.0f, {}, 1, std::nullopt, updatedAt, permanent);
}

// A stored record as initializeKnownSpeakers takes it. It is created and updated at dateAt(10) and
// holds one raw embedding of its own vector, which is why the log reports "1 raw embeddings".
Speaker known(const std::string& id, const std::vector<float>& embedding, const std::string& name = "Known",
              float duration = 2.0f) {
    Speaker speaker(id, name, embedding, duration, dateAt(10), dateAt(10));
    speaker.rawEmbeddings.emplace_back(UUID::random(), embedding, dateAt(10));
    return speaker;
}

}  // namespace

// On an empty manager the first speaker becomes "1" named "Speaker 1", and the given name "Anna"
// is not used. Its stored embedding is the normalised input. The logged distance is "inf" because
// there is nothing to compare with.
TEST(SpeakerManager, CreatesNumberedSpeakersOnAnEmptyDatabase) {
    platform::ScopedSystemLogRecorder log;
    SpeakerManager manager = onlineManager();
    const std::vector<float> embedding = randomUnit(1);
    const auto first = manager.assignSpeaker(embedding, 1.0f, 0.9f, std::nullopt, std::string("Anna"));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->id(), "1");
    EXPECT_EQ(first->name, "Speaker 1");
    EXPECT_EQ(first->duration, 1.0f);
    EXPECT_EQ(first->updateCount, 1);
    ASSERT_EQ(first->rawEmbeddings.size(), 1u);
    EXPECT_EQ(first->rawEmbeddings[0].embedding,
              RawEmbedding(UUID(), VDSPOperations::l2Normalize(embedding), dateAt(0)).embedding);
    EXPECT_FALSE(first->isPermanent);
    EXPECT_NEAR(SpeakerUtilities::cosineDistance(first->currentEmbedding, embedding), 0, 1e-6f);
    EXPECT_TRUE(log->contains(SystemLogType::info, "Created new speaker 1 (distance to closest: inf)"));
    EXPECT_EQ(manager.getSpeaker("1")->rawEmbeddings, first->rawEmbeddings);

    const std::vector<float> other = randomUnit(2);
    const float distance =
        SpeakerUtilities::cosineDistance(VDSPOperations::l2Normalize(other), first->currentEmbedding);
    // Keeps the second seed meaningful: it must fall beyond the 0.84 threshold so that a second
    // speaker is created.
    ASSERT_GT(distance, 0.84f);
    EXPECT_EQ(manager.assignSpeaker(other, 3.0f, 0.9f)->id(), "2");
    EXPECT_TRUE(log->contains(SystemLogType::info,
                              "Created new speaker 2 (distance to closest: " + platform::doubleText(distance) + ")"));
    EXPECT_EQ(manager.speakerCount(), 2u);
}

TEST(SpeakerManager, ShortSpeechStartsNoSpeakerButIsAssigned) {
    platform::ScopedSystemLogRecorder log;
    SpeakerManager manager = onlineManager();
    const std::vector<float> voice = randomUnit(1);
    ASSERT_EQ(manager.assignSpeaker(voice, 2.0f, 1)->id(), "1");
    EXPECT_FALSE(manager.assignSpeaker(randomUnit(2), 0.5f, 1).has_value());
    EXPECT_TRUE(log->contains(SystemLogType::debug, "Audio segment too short (0.5s) to create new speaker"));
    EXPECT_EQ(manager.speakerCount(), 1u);
    const auto assigned = manager.assignSpeaker(atDistance(voice, 0.3f, 3), 0.5f, 1);
    ASSERT_TRUE(assigned.has_value());
    EXPECT_EQ(assigned->id(), "1");
    EXPECT_EQ(assigned->duration, 2.5f);
}

// Assignment needs a distance strictly below the threshold, while findSpeaker and
// findMatchingSpeakers accept a distance equal to it.
TEST(SpeakerManager, ThresholdIsStrictForAssignmentAndInclusiveForLookups) {
    SpeakerManager manager = onlineManager();
    manager.assignSpeaker(randomUnit(1), 2.0f, 1);
    const std::vector<float> stored = manager.getSpeaker("1")->currentEmbedding;
    // A query that normalising leaves as it is, so every road measures the same distance.
    const std::vector<float> query = VDSPOperations::l2Normalize(atDistance(stored, 0.5f, 2));
    const float distance = SpeakerUtilities::cosineDistance(VDSPOperations::l2Normalize(query), stored);

    // With the threshold equal to the distance, nothing is assigned, and 0.5 s is too short to
    // create a speaker.
    EXPECT_FALSE(manager.assignSpeaker(query, 0.5f, 1, distance).has_value());
    const auto found = manager.findSpeaker(VDSPOperations::l2Normalize(query), distance);
    EXPECT_EQ(found.id, "1");
    EXPECT_EQ(found.distance, distance);
    EXPECT_EQ(manager.findMatchingSpeakers(VDSPOperations::l2Normalize(query), distance),
              (std::vector<SpeakerManager::MatchingSpeaker>{{"1", distance}}));
    // One float step below the distance, the lookup finds no id and reports an infinite distance.
    const float below = std::nextafter(distance, 0.0f);
    EXPECT_FALSE(manager.findSpeaker(VDSPOperations::l2Normalize(query), below).id.has_value());
    EXPECT_EQ(manager.findSpeaker(VDSPOperations::l2Normalize(query), below).distance, infinity);
    // One float step above the distance, the query is assigned to speaker 1.
    EXPECT_EQ(manager.assignSpeaker(query, 0.5f, 1, std::nextafter(distance, 1.0f))->id(), "1");
}

// "outside" at 0.95 lies beyond the 0.84 threshold and is left out. The other two come back
// nearest first.
TEST(SpeakerManager, MatchingSpeakersNearestFirst) {
    SpeakerManager manager = onlineManager();
    const std::vector<float> voice = randomUnit(1);
    upsert(manager, "far", atDistance(voice, 0.6f, 2));
    upsert(manager, "near", atDistance(voice, 0.1f, 3));
    upsert(manager, "outside", atDistance(voice, 0.95f, 4));
    const auto matches = manager.findMatchingSpeakers(voice);
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].id, "near");
    EXPECT_EQ(matches[1].id, "far");
    EXPECT_EQ(manager.findSpeaker(voice).id, "near");
}

// Only 256-value embeddings are taken. A longer or shorter one is logged as an error and refused,
// even when its first values match speaker 1. Neither duration nor time changes, and the counter
// does not advance, so the next speaker is still "2".
TEST(SpeakerManager, WrongEmbeddingSizesChangeNothing) {
    for (size_t size : {255u, 257u}) {
        platform::ScopedSystemLogRecorder log;
        SpeakerManager manager = onlineManager();
        created(manager, 1);
        const Speaker before = *manager.getSpeaker("1");
        // Close to speaker 1 in its first values: still refused.
        std::vector<float> embedding = before.currentEmbedding;
        embedding.resize(size, 0);
        EXPECT_FALSE(manager.assignSpeaker(embedding, 5.0f, 1).has_value());
        EXPECT_TRUE(log->contains(SystemLogType::error, "Invalid embedding size: " + std::to_string(size)));
        EXPECT_EQ(manager.speakerCount(), 1u);
        EXPECT_EQ(manager.getSpeaker("1")->duration, before.duration);
        EXPECT_EQ(manager.getSpeaker("1")->updatedAt, before.updatedAt);
        EXPECT_EQ(created(manager, 2), "2");
    }
}

// Both branches start from copies of the same state. At 0.7, between the thresholds, only the
// duration (2.0 + 1.5 = 3.5) and the time change. At 0.3, below 0.56, the result must equal
// Speaker::updateMainEmbedding with alpha 0.9 applied to the old record. That update also adds a
// raw embedding and raises the update count to 2.
TEST(SpeakerManager, RefiningDependsOnTheEmbeddingThreshold) {
    SpeakerManager manager = onlineManager();
    const std::vector<float> voice = randomUnit(1);
    created(manager, 1);
    const Speaker before = *manager.getSpeaker("1");

    // Between 0.56 and 0.84: only the duration and the time move.
    SpeakerManager between = manager;
    const auto loose = between.assignSpeaker(atDistance(voice, 0.7f, 2), 1.5f, 1);
    ASSERT_TRUE(loose.has_value());
    EXPECT_EQ(loose->duration, 3.5f);
    EXPECT_GE(loose->updatedAt, before.updatedAt);
    EXPECT_EQ(loose->currentEmbedding, before.currentEmbedding);
    EXPECT_EQ(loose->rawEmbeddings, before.rawEmbeddings);
    EXPECT_EQ(loose->updateCount, 1);

    // Below 0.56: the record's own update with alpha 0.9.
    const std::vector<float> close = atDistance(voice, 0.3f, 3);
    const auto refined = manager.assignSpeaker(close, 1.5f, 1);
    ASSERT_TRUE(refined.has_value());
    Speaker expected = before;
    // The random segment id does not matter, since only the vectors are compared.
    expected.updateMainEmbedding(1.5f, VDSPOperations::l2Normalize(close), UUID::random(), 0.9f);
    EXPECT_EQ(refined->currentEmbedding, expected.currentEmbedding);
    ASSERT_EQ(refined->rawEmbeddings.size(), 2u);
    EXPECT_EQ(refined->rawEmbeddings[1].embedding, expected.rawEmbeddings[1].embedding);
    EXPECT_EQ(refined->updateCount, 2);
    EXPECT_EQ(refined->duration, 3.5f);
}

// With equal distances, the speaker stored first wins, whichever name it has, for findSpeaker and
// for assignment alike.
TEST(SpeakerManager, TiesGoToTheFirstStoredAndNaNNeverWins) {
    const std::vector<float> voice = randomUnit(1);
    for (const auto& order : {std::vector<std::string>{"x", "y"}, std::vector<std::string>{"y", "x"}}) {
        SpeakerManager manager = onlineManager();
        for (const std::string& id : order) upsert(manager, id, voice);
        EXPECT_EQ(manager.findSpeaker(voice).id, order[0]);
        EXPECT_EQ(manager.assignSpeaker(voice, 1.0f, 1)->id(), order[0]);
    }

    SpeakerManager manager = onlineManager();
    upsert(manager, "broken", voice);
    std::vector<float> withInfinity = voice;
    withInfinity[0] = infinity;
    upsert(manager, "broken", withInfinity);  // an existing record takes the embedding as given
    // The infinite value makes the distance NaN. Assignment then picks "good" at 0.5 instead.
    ASSERT_TRUE(std::isnan(SpeakerUtilities::cosineDistance(voice, manager.getSpeaker("broken")->currentEmbedding)));
    upsert(manager, "good", atDistance(voice, 0.5f, 2));
    EXPECT_EQ(manager.assignSpeaker(voice, 1.0f, 1)->id(), "good");
}

// The counter becomes the largest numeric id plus one. "bob" and "-3" are ignored, "007" gives 8,
// "+5" gives 6, and {"12", "3"} gives 13 because the largest id wins, not the last one loaded.
TEST(SpeakerManager, LoadingSetsTheCounterFromTheNumericIds) {
    struct Case {
        std::vector<std::string> ids;
        std::string next;
    };
    const std::vector<Case> cases = {
        {{"5", "bob"}, "6"}, {{"bob"}, "1"}, {{"007"}, "8"}, {{"+5"}, "6"}, {{"-3"}, "1"}, {{"12", "3"}, "13"},
    };
    for (const Case& c : cases) {
        platform::ScopedSystemLogRecorder log;
        SpeakerManager manager = onlineManager();
        std::vector<Speaker> speakers;
        // Distinct seeds keep the loaded speakers apart.
        for (size_t i = 0; i < c.ids.size(); ++i) speakers.push_back(known(c.ids[i], randomUnit(10 + i)));
        manager.initializeKnownSpeakers(speakers, SpeakerInitializationMode::skip, true);
        EXPECT_TRUE(
            log->contains(SystemLogType::info, "Initialized known speaker: " + c.ids[0] + " with 1 raw embeddings"));
        EXPECT_TRUE(log->contains(SystemLogType::info, "Initialized with " + std::to_string(c.ids.size()) +
                                                           " known speakers, next ID will be: " + c.next));
        EXPECT_EQ(created(manager, 99), c.next) << c.ids[0];
    }
}

// Speaker 5 is stored with duration 1 as "Stored", permanent in most cases. Then "5" (duration 2,
// "Given") is loaded together with "X", whose 255 values are always skipped. A permanent record
// with preserve set blocks merge, overwrite and reset. Merge otherwise adds durations (1 + 2 = 3)
// and raw embeddings. Overwrite and reset replace the record, and only reset logs no warning.
TEST(SpeakerManager, LoadingModesOverAStoredRecord) {
    const std::vector<float> storedVoice = randomUnit(1);
    const std::vector<float> givenVoice = randomUnit(2);
    struct Case {
        SpeakerInitializationMode mode;
        bool permanent, preserve;
        const char* line;  // warning, or none
        float duration;    // of speaker 5 afterwards
        const char* name;
    };
    const std::vector<Case> cases = {
        {SpeakerInitializationMode::merge, true, true,
         "Failed to merge Speaker 5 into Speaker 5 because the existing speaker is permanent. Skipping", 1, "Stored"},
        {SpeakerInitializationMode::merge, true, false, "Speaker 5 is already initialized. Merging with old speaker.",
         3, "Given"},
        {SpeakerInitializationMode::skip, false, false, "Speaker 5 is already initialized. Skipping new speaker.", 1,
         "Stored"},
        {SpeakerInitializationMode::overwrite, true, true,
         "Failed to overwrite Speaker 5 because it is permanent. Skipping", 1, "Stored"},
        {SpeakerInitializationMode::overwrite, true, false,
         "Speaker 5 is already initialized. Overwriting old speaker.", 2, "Given"},
        {SpeakerInitializationMode::reset, true, true,
         "Failed to overwrite Speaker 5 because it is permanent. Skipping", 1, "Stored"},
        {SpeakerInitializationMode::reset, true, false, nullptr, 2, "Given"},
    };
    for (const Case& c : cases) {
        platform::ScopedSystemLogRecorder log;
        SpeakerManager manager = onlineManager();
        manager.initializeKnownSpeakers({known("5", storedVoice, "Stored", 1)}, SpeakerInitializationMode::skip, true);
        if (c.permanent) manager.makeSpeakerPermanent("5");
        log->clear();
        manager.initializeKnownSpeakers({known("5", givenVoice, "Given", 2), known("X", std::vector<float>(255, 1))},
                                        c.mode, c.preserve);
        // Names the failing case by the mode's integer value and the preserve flag.
        const std::string label = std::to_string(static_cast<int>(c.mode)) + (c.preserve ? " preserve" : "");
        if (c.line) {
            EXPECT_TRUE(log->contains(SystemLogType::error, c.line)) << label;
        }
        EXPECT_TRUE(log->contains(SystemLogType::error, "Skipping speaker X - invalid embedding size: 255")) << label;
        const Speaker speaker = *manager.getSpeaker("5");
        EXPECT_EQ(speaker.duration, c.duration) << label;
        EXPECT_EQ(speaker.name, c.name) << label;
        EXPECT_FALSE(manager.hasSpeaker("X")) << label;
        if (c.mode == SpeakerInitializationMode::merge && !c.preserve) {
            EXPECT_EQ(speaker.rawEmbeddings.size(), 2u);
        }
        // The counter follows only a record this call took in: loading "5" gives 6, while a
        // skipped record leaves it at 1.
        EXPECT_TRUE(log->contains(SystemLogType::info, "Initialized with 1 known speakers, next ID will be: " +
                                                           std::string(c.duration == 1 ? "1" : "6")))
            << label;
    }
}

// reset(true) keeps the permanent "3" and "alice", and the next new id is 4, the highest kept
// numeric id plus one. reset(false) clears everything and numbering starts again at 1.
TEST(SpeakerManager, ResetKeepsPermanentSpeakersAndTheirHighestId) {
    platform::ScopedSystemLogRecorder log;
    SpeakerManager manager = onlineManager();
    for (uint64_t seed : {1, 2, 3, 4}) created(manager, seed);
    upsert(manager, "alice", randomUnit(5));
    manager.makeSpeakerPermanent("3");
    manager.makeSpeakerPermanent("alice");
    SpeakerManager keeping = manager;
    keeping.reset(true);
    EXPECT_EQ(listedIds(keeping), (std::vector<std::string>{"3", "alice"}));
    EXPECT_TRUE(log->contains(SystemLogType::info, "Speaker database reset"));
    EXPECT_EQ(created(keeping, 6), "4");

    manager.reset(false);
    EXPECT_EQ(manager.speakerCount(), 0u);
    EXPECT_EQ(created(manager, 6), "1");
}

// Inserting takes the id as the name and normalises the vector. It keeps all 60 raw embeddings,
// the update count 9 and the creation date, and moves the counter to 43. Updating the same id
// stores the vector unnormalised and keeps the permanent flag and creation date. It takes the new
// update time, duration and update count, and empties the raw list.
TEST(SpeakerManager, UpsertInsertsAndReplaces) {
    platform::ScopedSystemLogRecorder log;
    SpeakerManager manager = onlineManager();
    created(manager, 1);
    created(manager, 2);
    std::vector<RawEmbedding> many;
    for (int i = 0; i < 60; ++i) many.emplace_back(UUID::random(), randomUnit(100 + i), dateAt(i));
    manager.upsertSpeaker("42", std::nullopt, std::vector<float>(256, 2), 4.0f, many, 9, dateAt(5), std::nullopt, true);
    EXPECT_TRUE(log->contains(SystemLogType::info, "Inserted new speaker: 42"));
    Speaker inserted = *manager.getSpeaker("42");
    EXPECT_EQ(inserted.name, "42");
    EXPECT_EQ(inserted.currentEmbedding, VDSPOperations::l2Normalize(std::vector<float>(256, 2)));
    EXPECT_EQ(inserted.rawEmbeddings, many);  // no cap, no energy test
    EXPECT_EQ(inserted.updateCount, 9);
    EXPECT_EQ(inserted.createdAt, dateAt(5));
    EXPECT_TRUE(inserted.isPermanent);
    EXPECT_EQ(created(manager, 3), "43");

    const std::vector<float> unnormalised(256, 3);
    manager.upsertSpeaker("42", std::nullopt, unnormalised, 1.5f, {}, 2, dateAt(1), dateAt(7), false);
    EXPECT_TRUE(log->contains(SystemLogType::info, "Updated existing speaker: 42"));
    const Speaker updated = *manager.getSpeaker("42");
    EXPECT_EQ(updated.currentEmbedding, unnormalised);
    EXPECT_TRUE(updated.isPermanent);
    EXPECT_EQ(updated.name, "42");
    EXPECT_EQ(updated.createdAt, dateAt(5));
    EXPECT_EQ(updated.updatedAt, dateAt(7));
    EXPECT_EQ(updated.duration, 1.5f);
    EXPECT_TRUE(updated.rawEmbeddings.empty());
    EXPECT_EQ(updated.updateCount, 2);

    // The whole-record form passes both times.
    Speaker copy("7", "Seven", randomUnit(4), 2.0f, dateAt(20), dateAt(30));
    // Id 7 lies below the counter, so the next new speaker is still 44.
    manager.upsertSpeaker(copy);
    EXPECT_EQ(manager.getSpeaker("7")->createdAt, dateAt(20));
    EXPECT_EQ(manager.getSpeaker("7")->updatedAt, dateAt(30));
    EXPECT_EQ(manager.getSpeaker("7")->name, "Seven");
    EXPECT_EQ(created(manager, 5), "44");
}

// Overwriting "1" moves the counter back to 2. Creation then skips the taken ids 2 and 3, gives
// "4", and leaves those records as they were.
TEST(SpeakerManager, NewSpeakersNeverReplaceStoredOnes) {
    SpeakerManager manager = onlineManager();
    for (uint64_t seed : {1, 2, 3}) created(manager, seed);
    const Speaker two = *manager.getSpeaker("2");
    const Speaker three = *manager.getSpeaker("3");
    // Loading "1" sets the counter back to 2 while "2" and "3" are stored.
    manager.initializeKnownSpeakers({known("1", randomUnit(4))}, SpeakerInitializationMode::overwrite, false);
    EXPECT_EQ(created(manager, 5), "4");
    for (const Speaker& before : {two, three}) {
        const Speaker after = *manager.getSpeaker(before.id());
        EXPECT_EQ(after.currentEmbedding, before.currentEmbedding);
        EXPECT_EQ(after.rawEmbeddings, before.rawEmbeddings);
        EXPECT_EQ(after.duration, before.duration);
    }
    EXPECT_EQ(created(manager, 6), "5");
}

// 9223372036854775807 is the largest int64_t. After it is used, no id is left: creation logs an
// error and returns nothing. Storing or loading that id directly leaves the counter on it, so
// creation is refused at once.
TEST(SpeakerManager, CounterStopsAtTheTopOfTheRange) {
    platform::ScopedSystemLogRecorder log;
    SpeakerManager manager = onlineManager();
    upsert(manager, "9223372036854775806", randomUnit(1));
    EXPECT_EQ(created(manager, 2), "9223372036854775807");
    EXPECT_EQ(created(manager, 3), "none");
    EXPECT_TRUE(log->contains(SystemLogType::error, "No free speaker identifier; new speaker not created"));
    EXPECT_EQ(manager.speakerCount(), 2u);

    SpeakerManager top = onlineManager();
    upsert(top, "9223372036854775807", randomUnit(1));
    EXPECT_EQ(created(top, 2), "none");
    EXPECT_EQ(top.speakerCount(), 1u);
    // Loading the top id leaves the counter there too.
    SpeakerManager loaded = onlineManager();
    loaded.initializeKnownSpeakers({known("9223372036854775807", randomUnit(1))}, SpeakerInitializationMode::skip,
                                   true);
    EXPECT_EQ(created(loaded, 2), "none");
    EXPECT_TRUE(
        log->contains(SystemLogType::info, "Initialized with 1 known speakers, next ID will be: 9223372036854775807"));
}

// Replacing "a" by upsert, or overwriting "c" by loading, keeps each in its place in insertion
// order.
TEST(SpeakerManager, DatabaseKeepsInsertionOrderAndValueSemantics) {
    SpeakerManager manager = onlineManager();
    for (const char* id : {"c", "a", "b"}) upsert(manager, id, randomUnit(id[0]));
    EXPECT_EQ(listedIds(manager), (std::vector<std::string>{"c", "a", "b"}));
    upsert(manager, "a", randomUnit(9));
    manager.initializeKnownSpeakers({known("c", randomUnit(8))}, SpeakerInitializationMode::overwrite, false);
    EXPECT_EQ(listedIds(manager), (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_EQ(manager.findSpeakers([](const Speaker&) { return true; }), (std::vector<std::string>{"c", "a", "b"}));

    // A copy is independent: removing a speaker or changing the threshold there leaves the
    // original untouched, and its threshold is still 0.7 × 1.2 = 0.84.
    SpeakerManager copy = manager;
    copy.removeSpeaker("a", false);
    EXPECT_EQ(listedIds(copy), (std::vector<std::string>{"c", "b"}));
    EXPECT_EQ(copy.getSpeaker("b")->id(), "b");
    EXPECT_EQ(listedIds(manager), (std::vector<std::string>{"c", "a", "b"}));
    copy.speakerThreshold = 0.1f;
    EXPECT_FLOAT_EQ(manager.speakerThreshold, 0.84f);
    EXPECT_EQ(manager.getAllSpeakers().size(), 3u);
    EXPECT_EQ(manager.getAllSpeakers().at("b").id(), "b");
}

// Unknown ids log an error and change nothing. resetPermanentFlags clears every flag without
// logging.
TEST(SpeakerManager, PermanenceMessages) {
    platform::ScopedSystemLogRecorder log;
    SpeakerManager manager = onlineManager();
    created(manager, 1);
    created(manager, 2);
    manager.makeSpeakerPermanent("2");
    manager.makeSpeakerPermanent("1");
    manager.makeSpeakerPermanent("9");
    EXPECT_EQ(manager.permanentSpeakerIds(), (std::vector<std::string>{"1", "2"}));
    manager.revokePermanence("1");
    manager.revokePermanence("9");
    EXPECT_EQ(manager.permanentSpeakerIds(), (std::vector<std::string>{"2"}));
    EXPECT_TRUE(log->contains(SystemLogType::info, "Marking speaker 1 as permanent."));
    EXPECT_TRUE(log->contains(SystemLogType::error, "Failed to mark speaker 9 as permanent (speaker not found)."));
    EXPECT_TRUE(log->contains(SystemLogType::info, "Revoking permanence from speaker 1."));
    EXPECT_TRUE(log->contains(SystemLogType::error, "Failed to revoke permanence from speaker 9 (speaker not found)."));
    log->clear();
    manager.resetPermanentFlags();
    EXPECT_TRUE(manager.permanentSpeakerIds().empty());
    EXPECT_TRUE(log->messages().empty());
}

// "a" and "b" sit 0.3 apart, within the threshold, and "far" is out of reach. Neither permanent
// gives ("b", "a"). Only "b" permanent gives ("a", "b"). Only "a" permanent gives ("b", "a"). Both
// permanent give ("a", "b") when not excluded. When they are excluded, the pair is skipped with a
// log line.
TEST(SpeakerManager, MergeablePairsNameThePermanentSpeakerAsDestination) {
    const std::vector<float> voice = randomUnit(1);
    struct Case {
        bool firstPermanent, secondPermanent, exclude;
        std::vector<SpeakerManager::MergeablePair> pairs;
    };
    const std::vector<Case> cases = {
        {false, false, true, {{"b", "a"}}},
        {false, true, true, {{"a", "b"}}},
        {true, false, true, {{"b", "a"}}},
        {true, true, false, {{"a", "b"}}},
        {true, true, true, {}},
    };
    for (const Case& c : cases) {
        platform::ScopedSystemLogRecorder log;
        SpeakerManager manager = onlineManager();
        upsert(manager, "a", voice, std::nullopt, c.firstPermanent);
        upsert(manager, "b", atDistance(voice, 0.3f, 2), std::nullopt, c.secondPermanent);
        upsert(manager, "far", atDistance(voice, 1.5f, 3));
        EXPECT_EQ(manager.findMergeablePairs(std::nullopt, c.exclude), c.pairs);
        EXPECT_EQ(log->contains(SystemLogType::info, "findMergeablePairs: Skipping a and b as both are permanent"),
                  c.firstPermanent && c.secondPermanent && c.exclude);
    }
    SpeakerManager manager = onlineManager();
    upsert(manager, "a", voice);
    upsert(manager, "b", atDistance(voice, 0.3f, 2));
    // A threshold of 0.2 is below their 0.3 distance, so no pair is found.
    EXPECT_TRUE(manager.findMergeablePairs(0.2f, false).empty());
}

// Merging a speaker into itself, using an unknown id on either side, or merging from a permanent
// speaker with the last flag set does nothing and logs nothing. A real merge removes the source
// and adds the durations (2 + 3 = 5), raw embeddings and update counts. It also applies the new
// name to the destination.
TEST(SpeakerManager, MergeSpeakerFoldsTheSourceIntoTheDestination) {
    SpeakerManager manager = onlineManager();
    created(manager, 1, 2.0f);
    created(manager, 2, 3.0f);
    manager.makeSpeakerPermanent("2");
    {
        platform::ScopedSystemLogRecorder log;
        const auto before = manager.getSpeakerList();
        manager.mergeSpeaker("1", "1", std::nullopt, false);
        manager.mergeSpeaker("1", "9", std::nullopt, false);
        manager.mergeSpeaker("9", "1", std::nullopt, false);
        manager.mergeSpeaker("2", "1", std::nullopt, true);
        EXPECT_TRUE(log->messages().empty());
        EXPECT_EQ(listedIds(manager), (std::vector<std::string>{"1", "2"}));
        EXPECT_EQ(manager.getSpeaker("1")->duration, 2.0f);
        EXPECT_EQ(manager.getSpeaker("1")->rawEmbeddings, before[0].rawEmbeddings);
    }
    platform::ScopedSystemLogRecorder log;
    manager.mergeSpeaker("1", "2", std::string("Team"), true);  // a permanent destination does not stop it
    EXPECT_TRUE(log->messages().empty());
    EXPECT_EQ(listedIds(manager), (std::vector<std::string>{"2"}));
    const Speaker merged = *manager.getSpeaker("2");
    EXPECT_EQ(merged.name, "Team");
    EXPECT_EQ(merged.duration, 5.0f);
    EXPECT_EQ(merged.rawEmbeddings.size(), 2u);
    EXPECT_EQ(merged.updateCount, 2);
}

// A flagged single removal refuses permanent or unknown speakers and logs why. Removal by date
// drops only records updated strictly before the cutoff, so "edge" at 200 stays. A true flag
// spares "kept". A numeric cutoff of NaN or infinity removes nothing. Predicate removal visits
// every record in insertion order but spares permanent ones unless told otherwise.
TEST(SpeakerManager, RemovalsAndTheirMessages) {
    platform::ScopedSystemLogRecorder log;
    SpeakerManager manager = onlineManager();
    upsert(manager, "old", randomUnit(1), dateAt(100));
    upsert(manager, "edge", randomUnit(2), dateAt(200));
    upsert(manager, "kept", randomUnit(3), dateAt(100), true);
    upsert(manager, "new", randomUnit(4), dateAt(300));

    SpeakerManager single = manager;
    single.removeSpeaker("kept", true);
    EXPECT_TRUE(log->contains(SystemLogType::error, "Failed to remove speaker: kept (Speaker is permanent)"));
    single.removeSpeaker("nobody", true);
    EXPECT_TRUE(log->contains(SystemLogType::error, "Failed to remove speaker: nobody (Speaker not found)"));
    EXPECT_EQ(single.speakerCount(), 4u);
    single.removeSpeaker("kept", false);
    EXPECT_TRUE(log->contains(SystemLogType::info, "Removing speaker: kept"));
    EXPECT_EQ(listedIds(single), (std::vector<std::string>{"old", "edge", "new"}));

    SpeakerManager inactive = manager;
    inactive.removeSpeakersInactive(dateAt(200), true);  // strictly earlier only
    EXPECT_EQ(listedIds(inactive), (std::vector<std::string>{"edge", "kept", "new"}));
    EXPECT_TRUE(log->contains(SystemLogType::info, "Removing speaker old due to inactivity"));
    inactive.removeSpeakersInactive(dateAt(301), false);
    EXPECT_EQ(inactive.speakerCount(), 0u);

    SpeakerManager recent = manager;
    recent.removeSpeakersInactive(std::numeric_limits<double>::quiet_NaN(), false);
    recent.removeSpeakersInactive(std::numeric_limits<double>::infinity(), false);
    EXPECT_EQ(recent.speakerCount(), 4u);
    recent.removeSpeakersInactive(60.0, true);  // every date above lies in 1970
    EXPECT_EQ(listedIds(recent), (std::vector<std::string>{"kept"}));

    SpeakerManager predicate = manager;
    std::vector<std::string> seen;
    const auto everyone = [&](const Speaker& speaker) {
        seen.push_back(speaker.id());
        return true;
    };
    predicate.removeSpeakers(everyone);
    EXPECT_EQ(seen, (std::vector<std::string>{"old", "edge", "kept", "new"}));
    EXPECT_EQ(listedIds(predicate), (std::vector<std::string>{"kept"}));
    EXPECT_TRUE(log->contains(SystemLogType::info, "Removing speaker edge based on predicate"));
    predicate.removeSpeakers(everyone, false);
    EXPECT_EQ(predicate.speakerCount(), 0u);
}

// An unknown segment or an unknown speaker makes reassignment fail, log an error and leave both
// raw lists as they were.
TEST(SpeakerManager, ReassignSegmentMovesOneRawEmbedding) {
    platform::ScopedSystemLogRecorder log;
    SpeakerManager manager = onlineManager();
    created(manager, 1);
    created(manager, 2);
    const Speaker one = *manager.getSpeaker("1");
    const Speaker two = *manager.getSpeaker("2");
    const UUID stranger = UUID::random();

    EXPECT_FALSE(manager.reassignSegment(stranger, "1", "2"));
    EXPECT_TRUE(log->contains(SystemLogType::error, "Segment " + stranger.string() + " not found in speaker 1"));
    EXPECT_FALSE(manager.reassignSegment(one.rawEmbeddings[0].segmentId, "1", "9"));
    EXPECT_TRUE(log->contains(SystemLogType::error, "One or both speakers not found: from=1, to=9"));
    EXPECT_EQ(manager.getSpeaker("1")->rawEmbeddings, one.rawEmbeddings);
    EXPECT_EQ(manager.getSpeaker("2")->rawEmbeddings, two.rawEmbeddings);

    const UUID moved = one.rawEmbeddings[0].segmentId;
    // On success the raw embedding is appended to speaker 2's list. Speaker 2's current embedding,
    // update time and update count stay the same. Speaker 1's list becomes empty, while its
    // current embedding remains.
    EXPECT_TRUE(manager.reassignSegment(moved, "1", "2"));
    EXPECT_TRUE(log->contains(SystemLogType::info, "Reassigned segment " + moved.string() + " from 1 to 2"));
    const Speaker after = *manager.getSpeaker("2");
    EXPECT_EQ(after.rawEmbeddings, (std::vector<RawEmbedding>{two.rawEmbeddings[0], one.rawEmbeddings[0]}));
    EXPECT_EQ(after.currentEmbedding, two.currentEmbedding);
    EXPECT_EQ(after.updatedAt, two.updatedAt);
    EXPECT_EQ(after.updateCount, 1);
    EXPECT_TRUE(manager.getSpeaker("1")->rawEmbeddings.empty());
    EXPECT_EQ(manager.getSpeaker("1")->currentEmbedding, one.currentEmbedding);

    // Within one speaker the entry goes to the end of its own list, once.
    EXPECT_TRUE(manager.reassignSegment(moved, "2", "2"));
    EXPECT_EQ(manager.getSpeaker("2")->rawEmbeddings,
              (std::vector<RawEmbedding>{two.rawEmbeddings[0], one.rawEmbeddings[0]}));
    EXPECT_TRUE(manager.reassignSegment(two.rawEmbeddings[0].segmentId, "2", "2"));
    EXPECT_EQ(manager.getSpeaker("2")->rawEmbeddings,
              (std::vector<RawEmbedding>{one.rawEmbeddings[0], two.rawEmbeddings[0]}));
}

// Ids sort as text, so "10" comes before "2". getCurrentSpeakerNames returns these same ids, not
// the "Speaker N" names.
TEST(SpeakerManager, IdsSortAsText) {
    SpeakerManager manager = onlineManager();
    for (uint64_t seed = 1; seed <= 10; ++seed) created(manager, seed);
    const std::vector<std::string> expected = {"1", "10", "2", "3", "4", "5", "6", "7", "8", "9"};
    EXPECT_EQ(manager.speakerIds(), expected);
    EXPECT_EQ(manager.getCurrentSpeakerNames(), expected);
}

// An empty manager gives default statistics and logs nothing. Both cases fit the average as mean
// update count divided by 10. (30 + 40) / 2 / 10 is logged as 3.50 while the stored average is
// 1.0, and (1 + 2) / 2 / 10 gives 0.15 in both. Durations add to 1.2 + 2.5 = 3.7 s, and only "a"
// has raw history.
TEST(SpeakerManager, GlobalStatistics) {
    {
        platform::ScopedSystemLogRecorder log;
        EXPECT_EQ(onlineManager().getGlobalSpeakerStats(), SpeakerManager::GlobalSpeakerStats{});
        EXPECT_TRUE(log->messages().empty());
    }
    struct Case {
        int64_t firstCount, secondCount;
        float average;
        const char* line;
    };
    const std::vector<Case> cases = {
        {30, 40, 1.0f, "Global stats - Speakers: 2, Duration: 3.7s, Avg confidence: 3.50, With history: 1"},
        {1, 2, 0.15f, "Global stats - Speakers: 2, Duration: 3.7s, Avg confidence: 0.15, With history: 1"},
    };
    for (const Case& c : cases) {
        platform::ScopedSystemLogRecorder log;
        SpeakerManager manager = onlineManager();
        manager.upsertSpeaker("a", std::nullopt, randomUnit(1), 1.2f, {RawEmbedding(UUID::random(), {1}, dateAt(0))},
                              c.firstCount, std::nullopt, std::nullopt, false);
        manager.upsertSpeaker("b", std::nullopt, randomUnit(2), 2.5f, {}, c.secondCount, std::nullopt, std::nullopt,
                              false);
        const auto stats = manager.getGlobalSpeakerStats();
        EXPECT_EQ(stats.totalSpeakers, 2);
        EXPECT_EQ(stats.totalDuration, 1.2f + 2.5f);
        EXPECT_FLOAT_EQ(stats.averageConfidence, c.average);
        EXPECT_EQ(stats.speakersWithHistory, 1);
        EXPECT_TRUE(log->contains(SystemLogType::info, c.line)) << c.line;
    }
}
