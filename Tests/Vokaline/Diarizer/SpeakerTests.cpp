/*
 * Tests the vector helpers in VDSPOperations, the Speaker type and its SendableSpeaker form.
 * Speaker keeps a list of raw embeddings and a current embedding derived from them.
 * updateMainEmbedding, addRawEmbedding, removeRawEmbedding and mergeWith each change that list,
 * and the tests check how currentEmbedding, the counters and the timestamps follow. Raw embeddings
 * are built with dateAt timestamps so that their order can be checked. The JSON tests encode,
 * parse and decode a speaker, then remove keys one at a time to check that decoding requires each
 * of them.
 */
#include "Platform/JSON/DecodingError.h"
#include "Platform/JSON/JsonReader.h"
#include "Platform/JSON/JsonStyle.h"
#include "Vokaline/Diarizer/Core/SendableSpeaker.h"
#include "Vokaline/Diarizer/Core/Speaker.h"
#include "Vokaline/Diarizer/Core/VDSPOperations.h"
#include "Vokaline/Diarizer/DiarizerTestSupport.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include <gtest/gtest.h>

using namespace vokaline;
using platform::UUID;
using vokaline::test::dateAt;

namespace {

// Sizes are asserted first so the loop never indexes past the shorter vector; the failing index is
// streamed into the message.
void expectNear(const std::vector<float>& actual, const std::vector<float>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-6f) << i;
}

// Raw embeddings {1, i, 0} are placed at one-second steps from firstSecond. They are emplaced
// straight into the list, so addRawEmbedding's cap and checks play no part.
Speaker speakerWithRaws(const std::string& id, size_t count, int64_t firstSecond) {
    Speaker speaker(id, std::nullopt, {1, 0, 0});
    for (size_t i = 0; i < count; ++i)
        speaker.rawEmbeddings.emplace_back(UUID::random(), std::vector<float>{1, static_cast<float>(i), 0},
                                           dateAt(firstSecond + static_cast<int64_t>(i)));
    return speaker;
}

}  // namespace

TEST(VectorHelpers, L2NormalizeAndLogSumExp) {
    expectNear(VDSPOperations::l2Normalize({3, 4}), {0.6f, 0.8f});
    // A zero vector comes back as zeros rather than NaN from dividing by a zero norm.
    EXPECT_EQ(VDSPOperations::l2Normalize({0, 0}), (std::vector<float>{0, 0}));
    EXPECT_TRUE(VDSPOperations::l2Normalize({}).empty());

    // The sum of no exponentials is 0, whose log is −infinity.
    EXPECT_EQ(VDSPOperations::logSumExp({}), -std::numeric_limits<float>::infinity());
    EXPECT_NEAR(VDSPOperations::logSumExp({0, 0}), std::log(2.0f), 1e-6f);
    // exp(1000) overflows a float and exp(−1000) underflows to zero, yet finite results near the
    // maximum plus ln n are expected.
    EXPECT_NEAR(VDSPOperations::logSumExp({1000, 1000}), 1000 + std::log(2.0f), 1e-3f);
    EXPECT_NEAR(VDSPOperations::logSumExp({-1000, -1000, -1000}), -1000 + std::log(3.0f), 1e-3f);
    // A NaN input yields NaN, not the other element's value.
    EXPECT_TRUE(std::isnan(VDSPOperations::logSumExp({std::numeric_limits<float>::quiet_NaN(), 1})));
}

TEST(Speaker, MadeWithoutIdAndNameUsesOneUUIDTextForBoth) {
    const Speaker speaker(std::nullopt, std::nullopt, {3, 4}, 2.5f);
    EXPECT_TRUE(UUID::parse(speaker.id()).has_value()) << speaker.id();
    EXPECT_EQ(speaker.name, speaker.id());
    EXPECT_EQ(speaker.createdAt, speaker.updatedAt);
    // A new speaker counts as one update, and its {3, 4} embedding is stored normalised, as {0.6,
    // 0.8}.
    EXPECT_EQ(speaker.updateCount, 1);
    EXPECT_TRUE(speaker.rawEmbeddings.empty());
    expectNear(speaker.currentEmbedding, {0.6f, 0.8f});

    // The sixth and seventh arguments set updatedAt and isPermanent, as the checks below show.
    const Speaker named("7", "Anna", {1}, 0, dateAt(100), dateAt(200), true);
    EXPECT_EQ(named.name, "Anna");
    EXPECT_EQ(named.createdAt, dateAt(100));
    EXPECT_EQ(named.updatedAt, dateAt(200));
    EXPECT_TRUE(named.isPermanent);
}

TEST(Speaker, NearZeroEmbeddingsChangeNothing) {
    // Three of these add up, in float, to exactly 0.01f: not above the limit.
    const float component = 0.05773502588272095f;
    const std::vector<float> boundary(3, component);
    float squares = 0;
    for (float value : boundary) squares += value * value;
    // The squared norm equals 0.01 exactly here, so the rejection below holds at the limit itself,
    // not just under it.
    ASSERT_EQ(squares, 0.01f);

    for (const auto& embedding :
         {std::vector<float>{0, 0, 0}, boundary, std::vector<float>{std::numeric_limits<float>::quiet_NaN(), 1, 1}}) {
        Speaker speaker("a", std::nullopt, {1, 0, 0}, 1.0f, dateAt(10), dateAt(20));
        // The zero vector, the one at the limit and the one containing NaN all leave duration,
        // updateCount, updatedAt and the raw list unchanged.
        speaker.updateMainEmbedding(3.0f, embedding, UUID::random(), 0.5f);
        EXPECT_TRUE(speaker.rawEmbeddings.empty());
        EXPECT_EQ(speaker.duration, 1.0f);
        EXPECT_EQ(speaker.updateCount, 1);
        EXPECT_EQ(speaker.updatedAt, dateAt(20));
        // A raw embedding is normalised when made; one set afterwards is checked as it stands.
        RawEmbedding raw(UUID::random(), {1, 0, 0}, dateAt(30));
        raw.embedding = embedding;
        speaker.addRawEmbedding(raw);
        EXPECT_TRUE(speaker.rawEmbeddings.empty());
    }
}

TEST(Speaker, UpdatesBlendTheNewEmbeddingIntoTheMean) {
    Speaker speaker("a", std::nullopt, {1, 0}, 1.0f, dateAt(10), dateAt(10));
    speaker.addRawEmbedding(RawEmbedding(UUID::random(), {1, 0}, dateAt(10)));

    Speaker keepMean = speaker;
    // With alpha 1, the new {0, 5} is stored as {0, 1}, and the mean of {1, 0} and {0, 1} is {0.5,
    // 0.5}, normalised to about {0.707, 0.707}. Duration goes from 1 to 3.
    keepMean.updateMainEmbedding(2.0f, {0, 5}, UUID::random(), 1.0f);
    // alpha 1: the normalised mean of the raw list, the new one included.
    expectNear(keepMean.currentEmbedding, VDSPOperations::l2Normalize({0.5f, 0.5f}));
    EXPECT_EQ(keepMean.rawEmbeddings.size(), 2u);
    expectNear(keepMean.rawEmbeddings.back().embedding, {0, 1});
    EXPECT_EQ(keepMean.duration, 3.0f);
    EXPECT_EQ(keepMean.updateCount, 2);
    EXPECT_GT(keepMean.updatedAt, dateAt(10));

    Speaker takeNew = speaker;
    // With alpha 0, only the new normalised embedding is kept, {0, 1}.
    takeNew.updateMainEmbedding(2.0f, {0, 5}, UUID::random(), 0.0f);
    expectNear(takeNew.currentEmbedding, {0, 1});

    // Another length: stored, skipped by the mean, never blended.
    Speaker otherLength = speaker;
    // A three-element embedding on a two-element speaker is appended and counted, but
    // currentEmbedding stays {1, 0}.
    otherLength.updateMainEmbedding(2.0f, {0, 0, 5}, UUID::random(), 0.0f);
    EXPECT_EQ(otherLength.rawEmbeddings.size(), 2u);
    expectNear(otherLength.currentEmbedding, {1, 0});
    EXPECT_EQ(otherLength.updateCount, 2);
}

TEST(Speaker, RawListIsCappedAtFiftyOnAddAndMerge) {
    Speaker speaker = speakerWithRaws("a", 0, 0);
    std::vector<UUID> ids;
    // Adding 51 drops the earliest one added: the front becomes ids[1] and the back is ids[50].
    for (int i = 0; i < 51; ++i) {
        ids.push_back(UUID::random());
        speaker.addRawEmbedding(RawEmbedding(ids.back(), {1, static_cast<float>(i), 0}, dateAt(i)));
    }
    ASSERT_EQ(speaker.rawEmbeddings.size(), 50u);
    EXPECT_EQ(speaker.rawEmbeddings.front().segmentId, ids[1]);
    EXPECT_EQ(speaker.rawEmbeddings.back().segmentId, ids[50]);

    // 30 + 30: the 50 newest, newest first; equal timestamps keep their order.
    Speaker mine = speakerWithRaws("a", 30, 0);
    Speaker theirs = speakerWithRaws("b", 30, 15);  // seconds 15…44 overlap mine's 15…29
    theirs.duration = 4.0f;
    theirs.updateCount = 6;
    const Speaker theirsBefore = theirs;
    const auto createdAt = mine.createdAt;
    // The 60 entries, sorted newest first, are seconds 44–30 (15 of theirs), then 29–15 (both
    // speakers, 30), then 14–10 of this speaker's, making 50. This speaker's seconds 0–9 are
    // dropped.
    mine.mergeWith(theirs, std::string("Merged"));
    ASSERT_EQ(mine.rawEmbeddings.size(), 50u);
    EXPECT_EQ(mine.rawEmbeddings[0].timestamp, dateAt(44));
    for (size_t i = 1; i < mine.rawEmbeddings.size(); ++i)
        EXPECT_GE(mine.rawEmbeddings[i - 1].timestamp, mine.rawEmbeddings[i].timestamp);
    // Second 29 exists in both lists: this speaker's entry comes first.
    const auto firstAt29 = std::find_if(mine.rawEmbeddings.begin(), mine.rawEmbeddings.end(),
                                        [](const RawEmbedding& raw) { return raw.timestamp == dateAt(29); });
    ASSERT_NE(firstAt29, mine.rawEmbeddings.end());
    // At second 29, this speaker's entry {1, 29, 0} comes before theirs, which is entry 14 of
    // theirs ({1, 14, 0}).
    EXPECT_EQ(firstAt29->embedding, RawEmbedding(UUID(), {1, 29, 0}, dateAt(0)).embedding);
    EXPECT_EQ((firstAt29 + 1)->embedding, RawEmbedding(UUID(), {1, 14, 0}, dateAt(0)).embedding);
    EXPECT_EQ(mine.name, "Merged");
    EXPECT_EQ(mine.duration, 4.0f);
    // Duration and updateCount end at 4 and 7, createdAt keeps this speaker's value, and theirs is
    // left unchanged.
    EXPECT_EQ(mine.updateCount, 7);
    EXPECT_EQ(mine.createdAt, createdAt);
    EXPECT_EQ(theirs.rawEmbeddings, theirsBefore.rawEmbeddings);

    // 20 + 20: all 40, this speaker's first, unsorted.
    Speaker small = speakerWithRaws("a", 20, 100);
    const Speaker other = speakerWithRaws("b", 20, 0);
    // Under the cap of 50, the lists are simply joined: this speaker's 20, then the other's from
    // index 20. With no name given, "a" is kept.
    small.mergeWith(other);
    ASSERT_EQ(small.rawEmbeddings.size(), 40u);
    EXPECT_EQ(small.rawEmbeddings[0].timestamp, dateAt(100));
    EXPECT_EQ(small.rawEmbeddings[20].timestamp, dateAt(0));
    EXPECT_EQ(small.name, "a");
}

TEST(Speaker, RemovingRecalculatesAndTheLastRemovalKeepsTheEmbedding) {
    Speaker speaker("a", std::nullopt, {1, 0});
    const UUID first = UUID::random();
    const UUID second = UUID::random();
    speaker.addRawEmbedding(RawEmbedding(first, {1, 0}, dateAt(1)));
    speaker.addRawEmbedding(RawEmbedding(second, {0, 1}, dateAt(2)));
    // Removing an unknown segment id returns nothing.
    EXPECT_FALSE(speaker.removeRawEmbedding(UUID::random()).has_value());
    const auto removed = speaker.removeRawEmbedding(first);
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(removed->segmentId, first);
    expectNear(speaker.currentEmbedding, {0, 1});
    // Removing the last raw embedding empties the list but keeps the {0, 1} computed when the
    // previous one was removed.
    ASSERT_TRUE(speaker.removeRawEmbedding(second).has_value());
    EXPECT_TRUE(speaker.rawEmbeddings.empty());
    expectNear(speaker.currentEmbedding, {0, 1});
}

TEST(Speaker, EqualityAndHashUseTheIdOnly) {
    const Speaker a("same", "A", {1, 0});
    const Speaker b("same", "B", {0, 1});
    // The names and embeddings differ, yet the shared id makes the speakers equal with equal
    // hashes.
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<Speaker>{}(a), std::hash<Speaker>{}(b));
    EXPECT_NE(a, Speaker("other", "A", {1, 0}));
}

TEST(SendableSpeaker, DecimalIdsReadAsNumbersOthersHashNonNegative) {
    struct Case {
        const char* id;
        std::optional<int64_t> number;  // none: a hash
    };
    const std::vector<Case> cases = {
        {"42", 42},
        {"+42", 42},
        {"-7", -7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {" 42", {}},
        {"", {}},
        {"4x", {}},
        {"+-5", {}},
        {"-", {}},
        {"9223372036854775808", {}},
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", {}},
    };
    for (const Case& c : cases) {
        const SendableSpeaker sendable = Speaker(c.id, "n", {1}).toSendable();
        if (c.number)
            EXPECT_EQ(sendable.id, *c.number) << c.id;
        else
            EXPECT_GE(sendable.id, 0) << c.id;
    }
    // The hashed id depends only on the id text, not on the name.
    EXPECT_EQ(Speaker("x1", "n", {1}).toSendable().id, Speaker("x1", "m", {1}).toSendable().id);

    Speaker speaker("42", "", {3, 4}, 1.5f, dateAt(5), dateAt(6));
    SendableSpeaker sendable = speaker.toSendable();
    // An empty name gives a label of "Speaker #" plus the id.
    EXPECT_EQ(sendable.label(), "Speaker #42");
    EXPECT_EQ(sendable.mainEmbedding, speaker.currentEmbedding);
    EXPECT_EQ(sendable.duration, 1.5f);
    EXPECT_EQ(sendable.createdAt, dateAt(5));
    EXPECT_EQ(sendable.updatedAt, dateAt(6));
    speaker.name = "Boris";
    EXPECT_EQ(speaker.toSendable().label(), "Boris");
    // Equality needs id and name; the hash uses the id.
    EXPECT_NE(speaker.toSendable(), sendable);
    EXPECT_EQ(std::hash<SendableSpeaker>{}(speaker.toSendable()), std::hash<SendableSpeaker>{}(sendable));
    sendable.mainEmbedding.clear();
    sendable.name = "Boris";
    // Clearing mainEmbedding does not break equality; once the names match, the two compare equal.
    EXPECT_EQ(speaker.toSendable(), sendable);
}

TEST(Speaker, JsonRoundTripsWithItsKeysAndNeedsEveryOne) {
    Speaker speaker("s-1", "Vera", {0.6f, 0.8f}, 12.5f, dateAt(1700000000), dateAt(1700000100), true);
    speaker.rawEmbeddings.emplace_back(UUID::random(), std::vector<float>{0.6f, 0.8f}, dateAt(1700000050));
    speaker.updateCount = 4;
    const nlohmann::json json = speaker.toJSON();
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    // nlohmann::json objects keep their keys in sorted order, so this list is both the exact key
    // set and its order.
    EXPECT_EQ(keys, (std::vector<std::string>{"createdAt", "currentEmbedding", "duration", "id", "isPermanent", "name",
                                              "rawEmbeddings", "updateCount", "updatedAt"}));
    std::vector<std::string> rawKeys;
    for (const auto& [key, value] : json["rawEmbeddings"][0].items()) rawKeys.push_back(key);
    EXPECT_EQ(rawKeys, (std::vector<std::string>{"embedding", "segmentId", "timestamp"}));

    // The round trip goes through pretty-printed text and a fresh parse, not just the in-memory
    // JSON.
    const Speaker read = Speaker::fromJSON(platform::parseJson(platform::json::encodePretty(json)));
    EXPECT_EQ(read.id(), "s-1");
    EXPECT_EQ(read.name, "Vera");
    EXPECT_EQ(read.currentEmbedding, speaker.currentEmbedding);
    EXPECT_EQ(read.duration, 12.5f);
    EXPECT_EQ(read.createdAt, speaker.createdAt);
    EXPECT_EQ(read.updatedAt, speaker.updatedAt);
    EXPECT_EQ(read.updateCount, 4);
    EXPECT_EQ(read.rawEmbeddings, speaker.rawEmbeddings);
    EXPECT_TRUE(read.isPermanent);

    // Nothing is normalised on reading.
    nlohmann::json unnormalised = json;
    unnormalised["currentEmbedding"] = {3, 4};
    EXPECT_EQ(Speaker::fromJSON(unnormalised).currentEmbedding, (std::vector<float>{3, 4}));

    // Removing any single top-level key makes decoding throw.
    for (const auto& [key, value] : json.items()) {
        nlohmann::json missing = json;
        missing.erase(key);
        EXPECT_THROW(Speaker::fromJSON(missing), platform::DecodingError) << key;
    }
    nlohmann::json missingRawKey = json;
    missingRawKey["rawEmbeddings"][0].erase("timestamp");
    try {
        (void)Speaker::fromJSON(missingRawKey);
        ADD_FAILURE() << "a raw embedding without timestamp must not read";
    } catch (const platform::DecodingError& error) {
        // The error's key path names the nested location, with an array index.
        EXPECT_EQ(error.keyPath(), "rawEmbeddings[0].timestamp");
    }

    Speaker notFinite = speaker;
    notFinite.currentEmbedding[0] = std::numeric_limits<float>::infinity();
    // JSON has no literal for infinity, so encoding an infinite value throws instead of writing
    // one.
    EXPECT_THROW(platform::json::encodePretty(notFinite.toJSON()), platform::json::EncodingError);
}
