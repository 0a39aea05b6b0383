/*
 * Tests makeSession, which needs a store bound with withModelStore and builds a session from a
 * voice, temperature, optional seed and language. Each call assembles a fresh store from the
 * fixture pack's parts, so removing a part or changing the placement changes what the session
 * finds. Prediction counts on the conditioning models and log lines show which path conditioned
 * the voice. Covered: reporting the first missing item, shipped voices starting from a snapshot,
 * cloned voices via cond_prefill or cond_step, seeding, and fifty-token chunks on both pipelines.
 */
#include "Platform/Log/RecordingSystemLog.h"
#include "PocketTtsFixturePack.h"
#include "PocketTtsModelStoreTesting.h"
#include "Support/FailureText.h"
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsModelContext.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsSessionFactory.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsTextChunk.h"

#include <functional>
#include <string_view>

#include <gtest/gtest.h>

namespace vokaline {
namespace {

using namespace PocketTtsSynthesizer;
using namespace vokaline::testing;
using lorvane::testing::failureOf;

// A session made on a store assembled from the fixture pack's parts.
class PocketTtsSessionFactory : public ::testing::Test {
protected:
    // Builds a new store from the current parts and placement on each call. It binds that store
    // and makes a session with temperature 0.7 and, by default, seed 5.
    PocketTtsSession::Started make(const PocketTtsVoiceData& voice, std::optional<std::uint64_t> seed = 5) {
        const std::unique_ptr<PocketTtsModelStore> store = PocketTtsModelStoreTesting::assembled(parts, placement);
        return withModelStore(*store, [&] { return makeSession(voice, 0.7f, seed, PocketTtsLanguage::english); });
    }
    // Both counts are summed because the fixture pack gives distinct cond_step and cond_prefill
    // models.
    std::uint64_t conditioningCalls() const {
        return parts.condStep->predictionCount() + parts.condPrefill->predictionCount();
    }
    bool logged(std::string_view part) {
        for (const std::string& message : log->messages())
            if (message.find(part) != std::string::npos) return true;
        return false;
    }
    // A session counts as made once it has logged its voice prefill position.
    bool made() { return logged("Session voice prefill at position"); }

    PocketTtsModelStore::Parts parts = pocketPackParts();
    PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu;
    PocketTtsVoiceData alba = PocketTtsConstantsLoader::loadVoice("alba", pocketPack);
    platform::ScopedSystemLogRecorder log;
};

TEST_F(PocketTtsSessionFactory, NeedsABoundStoreFirst) {
    // Nothing is bound here, so the store lookup fails before any voice work.
    EXPECT_EQ(failureOf([&] { makeSession(alba); }),
              "Processing failed: PocketTtsSynthesizer requires a model store context.");
}

TEST_F(PocketTtsSessionFactory, ReportsTheFirstMissingItemAndMakesNoSession) {
    using Parts = PocketTtsModelStore::Parts;
    // In the order they are read: leaving out an item and every one after it reports that item.
    const std::vector<StoreItem> items = featureStoreItems();
    const Parts full = parts;
    // Trace with items A, B, C: when first = 1, B and C are removed and the error must name B.
    // This shows the items are read in that order and that A alone passes.
    for (std::size_t first = 0; first < items.size(); ++first) {
        parts = full;
        for (std::size_t item = first; item < items.size(); ++item) items[item].remove(parts);
        try {
            make(alba);
            ADD_FAILURE() << items[first].message;
        } catch (const PocketTTSError& error) {
            EXPECT_EQ(error.kind(), PocketTTSError::Kind::modelNotFound) << items[first].message;
            EXPECT_EQ(error.payload(), items[first].message);
        }
    }
    EXPECT_FALSE(made());

    // A voice that cannot be conditioned: nothing runs, no session is made.
    parts = full;
    // A copy of the constants, so changing bosBeforeVoice leaves the bundle shared with full
    // untouched.
    auto constants = std::make_shared<PocketTtsConstantsBundle>(*full.constants);
    parts.constants = constants;
    const std::vector<std::pair<std::optional<std::vector<float>>, std::string>> voicePrefixes = {
        {std::nullopt,
         "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language pack to get "
         "constants_bin/bos_before_voice.bin (added in the Vokaline #592 fix)."},
        {std::vector<float>(512, 0.5f), "bos_before_voice has 512 floats, expected 1024"},
    };
    // A cloned voice needs bos_before_voice of 1024 floats. A missing prefix and one of 512 floats
    // each fail before any conditioning call.
    for (const auto& [prefix, message] : voicePrefixes) {
        constants->bosBeforeVoice = prefix;
        EXPECT_EQ(processingFailure([&] { make(clonedVoice(3)); }), message);
    }
    EXPECT_EQ(conditioningCalls(), 0u);
    EXPECT_FALSE(made());
}

TEST_F(PocketTtsSessionFactory, AShippedVoiceStartsFromItsSnapshotWithoutAModelCall) {
    // alba ships a cache snapshot, so the session starts at its position 100 with no conditioning
    // call.
    PocketTtsSession::Started started = make(alba);
    EXPECT_EQ(conditioningCalls(), 0u);
    EXPECT_TRUE(log->contains(platform::SystemLogType::info, "Session voice prefill at position 100"));
    const std::vector<AudioFrame> frames = speak(std::move(started), "Hello");
    EXPECT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].utteranceIndex, 0);
}

TEST_F(PocketTtsSessionFactory, AVoiceWithNothingToConditionOnStartsEmpty) {
    // A default voice gives prefill position 0 and no conditioning call, yet speech still comes
    // out.
    PocketTtsSession::Started started = make(PocketTtsVoiceData{});
    EXPECT_EQ(conditioningCalls(), 0u);
    EXPECT_TRUE(log->contains("Session voice prefill at position 0"));
    EXPECT_FALSE(speak(std::move(started), "Hello").empty());
}

TEST_F(PocketTtsSessionFactory, AClonedVoiceIsConditionedInOneBatchOrTokenByToken) {
    // clonedVoice(125) is conditioned in one cond_prefill call, leaving the session at position
    // 126.
    PocketTtsSession::Started batched = make(clonedVoice(125));
    EXPECT_EQ(parts.condPrefill->predictionCount(), 1u);
    EXPECT_EQ(parts.condStep->predictionCount(), 0u);
    EXPECT_TRUE(log->contains("Session voice prefill at position 126"));
    // The text of each chunk goes through cond_prefill as well.
    speak(std::move(batched), "Hello");
    EXPECT_EQ(parts.condPrefill->predictionCount(), 2u);
    EXPECT_EQ(parts.condStep->predictionCount(), 0u);

    // The cond_prefill keys are there but its model is not: cond_step, one call per token, for the voice and texts.
    parts.condPrefill->resetPredictionCount();
    parts.condPrefill = nullptr;
    log->clear();
    PocketTtsSession::Started stepwise = make(clonedVoice(125));
    // With cond_prefill gone, the same voice takes 126 cond_step calls, one per position, and ends
    // at the same position.
    EXPECT_EQ(parts.condStep->predictionCount(), 126u);
    EXPECT_TRUE(log->contains("Session voice prefill at position 126"));
    speak(std::move(stepwise), "Hello");
    EXPECT_GT(parts.condStep->predictionCount(), 126u);
}

TEST_F(PocketTtsSessionFactory, OneSeedGivesOneNoise) {
    // The same seed, 11, twice gives identical frames; seed 12 already differs at the first frame.
    const std::vector<AudioFrame> first = speak(make(alba, 11), "Hello");
    const std::vector<AudioFrame> again = speak(make(alba, 11), "Hello");
    ASSERT_EQ(first.size(), again.size());
    for (std::size_t n = 0; n < first.size(); ++n) ASSERT_EQ(first[n].samples, again[n].samples) << n;
    EXPECT_NE(speak(make(alba, 12), "Hello")[0].samples, first[0].samples);
    // Without a seed every session draws its own.
    EXPECT_NE(speak(make(alba, std::nullopt), "Hello")[0].samples, speak(make(alba, std::nullopt), "Hello")[0].samples);
}

TEST_F(PocketTtsSessionFactory, SessionsCutTextsAtFiftyTokensOnBothPipelines) {
    // A hundred "ab" words and a period. 50-token chunking gives several chunks and a count
    // different from 25-token chunking, so the enqueued log line pins the limit at 50.
    std::string text = "ab";
    for (int word = 1; word < 100; ++word) text += " ab";
    text += ".";
    const std::size_t chunks =
        chunkTextWithMetadata(text, parts.constants->tokenizer, 50, PocketTtsLanguage::english).size();
    ASSERT_GT(chunks, 1u);
    ASSERT_NE(chunks, chunkTextWithMetadata(text, parts.constants->tokenizer, 25, PocketTtsLanguage::english).size());
    const std::string enqueued = "Session enqueued '" + text + "', " + std::to_string(chunks) + " chunk(s)";

    // The second pass switches to state parts and the aneState placement; make reads both from the
    // fixture, so they must change before it runs.
    for (const bool state : {false, true}) {
        log->clear();
        if (state) {
            parts = pocketPackParts(true);
            placement = PocketTtsModelPlacement::aneState;
        }
        PocketTtsSession::Started started = make(alba);
        // The state pipeline's session is makeStateSession's: it conditions nothing here.
        EXPECT_EQ(made(), !state);
        started.session->enqueue(text);
        // One frame is pulled before the log checks.
        ASSERT_TRUE(started.frames.next().has_value());
        EXPECT_TRUE(log->contains(enqueued)) << state;
        // Only the state pipeline logs lines marked "(state): '".
        EXPECT_EQ(logged("(state): '"), state);
        // Cancelled so the session stops before the next pass replaces the log's contents.
        started.session->cancel();
    }
}

}  // namespace
}  // namespace vokaline
