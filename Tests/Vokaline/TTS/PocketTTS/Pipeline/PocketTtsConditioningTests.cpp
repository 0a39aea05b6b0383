/*
 * Exercises prefillKVCache, which writes a voice and its text into a fresh KV cache, against the
 * cond_prefill and cond_step models. On the fast path, tokens go in batches through cond_prefill
 * when its keys are given. Otherwise each token goes through cond_step alone. A shipped voice
 * starts from its stored snapshot, while a cloned voice puts bos_before_voice and its prompt
 * frames ahead of the text. The tests count predictions on both models, read back key rows and
 * positions, and check that unsendable input fails before any model call.
 */
#include "Platform/Log/RecordingSystemLog.h"
#include "PocketTtsFixturePack.h"
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsConditioning.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsFlowLMStep.h"
#include "Vokaline/TTS/PocketTTS/PocketTTSError.h"

#include <functional>

#include <gtest/gtest.h>

namespace vokaline {
namespace {

using namespace PocketTtsSynthesizer;
using namespace vokaline::testing;
using Embeddings = std::vector<std::vector<float>>;

// Key row `row` of the first layer's joint cache, element `column`.
float keyAt(const KVCacheState& state, std::int64_t row, std::int64_t column = 0) {
    // The joint cache holds 1024 values per row, so row r starts at element r × 1024. Only layer 0
    // is read.
    return static_cast<float>(state.caches[0]->value(row * 1024 + column));
}

// Token t of 1024 values, each t + 1 (so zero rows stand out).
Embeddings tokenEmbeddings(std::int64_t count) {
    Embeddings embeddings;
    // Adding one keeps token 0 distinct from the cache's zero fill.
    for (std::int64_t t = 0; t < count; ++t) embeddings.emplace_back(1024, float(t + 1));
    return embeddings;
}

class PocketTtsConditioning : public ::testing::Test {
protected:
    void SetUp() override {
        // Counts are reset per test, so each assertion covers only that test's calls.
        prefill->resetPredictionCount();
        step->resetPredictionCount();
    }

    KVCacheState run(const PocketTtsVoiceData& voice, const Embeddings& text,
                     const std::optional<std::vector<float>>& bos, bool fast,
                     std::optional<PocketTtsLayerKeys> fastKeys = std::nullopt) {
        // In fast mode with no keys given, this uses cond_prefill's own keys. Stepwise runs pass
        // none.
        if (!fastKeys && fast) fastKeys = prefillKeys;
        // Arguments go in this order: the step model and its keys, then the prefill model, the
        // fast keys and the fast flag.
        return prefillKVCache(voice, text, bos, *step, stepKeys, *prefill, fastKeys, fast);
    }
    // Total predictions across both models, used to show that no call happened.
    std::uint64_t calls() const { return prefill->predictionCount() + step->predictionCount(); }

    std::shared_ptr<coreml::MLModel> prefill = pocketModel(pocketPack, "cond_prefill");
    // cond_step comes from the variants folder, cond_prefill from the pack.
    std::shared_ptr<coreml::MLModel> step = pocketModel(pocketVariants, "cond_step");
    PocketTtsLayerKeys prefillKeys = conditioningKeys(*prefill);
    PocketTtsLayerKeys stepKeys = conditioningKeys(*step);
    // bos_before_voice for cloned voices: 1024 values of 0.5, so its row reads 0.5.
    std::vector<float> bos = std::vector<float>(1024, 0.5f);
};

TEST_F(PocketTtsConditioning, AShippedVoiceStartsFromItsSnapshotWithoutTheVoicePrefix) {
    const PocketTtsVoiceData alba = PocketTtsConstantsLoader::loadVoice("alba", pocketPack);
    platform::ScopedSystemLogRecorder log;
    // The snapshot already holds the voice, so no bos is given, and one prefill call covers the
    // two text tokens.
    const KVCacheState state = run(alba, tokenEmbeddings(2), std::nullopt, true);
    EXPECT_EQ(prefill->predictionCount(), 1u);
    // The snapshot's offset is 100 in layer 0 and 105 in layer 5; the text follows it.
    EXPECT_EQ(state.positions[0]->value(0), 102.0);
    EXPECT_EQ(state.positions[5]->value(0), 107.0);
    EXPECT_EQ(keyAt(state, 99), 99.0f);           // the voice's own row
    EXPECT_EQ(keyAt(state, 101), 101.0f + 2.0f);  // the voice's row plus the second token
    // Row 125 lies past position 102 and stays empty.
    EXPECT_EQ(keyAt(state, 125), 0.0f);
    EXPECT_TRUE(log->contains(platform::SystemLogType::info, "KV cache prefilled to position 102"));
}

TEST_F(PocketTtsConditioning, AVoiceWithoutPromptConditionsOnTheTextAlone) {
    // An empty voice has no prompt and no snapshot, so the three tokens fill rows 0 to 2 starting
    // from position 0.
    const KVCacheState state = run({}, tokenEmbeddings(3), std::nullopt, true);
    EXPECT_EQ(prefill->predictionCount(), 1u);
    EXPECT_EQ(state.positions[0]->value(0), 3.0);
    EXPECT_EQ(keyAt(state, 0), 1.0f);
    EXPECT_EQ(keyAt(state, 2, 1023), 3.0f);
    EXPECT_EQ(keyAt(state, 3), 0.0f);

    platform::ScopedSystemLogRecorder log;
    // With no tokens there is no prediction and the position stays 0. The count stays at the first
    // run's one call.
    const KVCacheState empty = run({}, {}, std::nullopt, true);
    EXPECT_EQ(calls(), 1u);  // no call for no tokens
    EXPECT_TRUE(log->contains("KV cache prefilled to position 0"));
    EXPECT_EQ(empty.positions[0]->value(0), 0.0);
}

TEST_F(PocketTtsConditioning, AClonedVoiceGoesBosFirstInOneBatchOrOneTokenAtATime) {
    platform::ScopedSystemLogRecorder log;
    // 125 prompt frames behind bos make 126 rows. Row 0 is bos, and row f + 1 holds frame f, whose
    // values are 100 + f, so row 125 holds 224.
    const KVCacheState fast = run(clonedVoice(125), {}, bos, true);
    EXPECT_EQ(prefill->predictionCount(), 1u);
    EXPECT_EQ(fast.positions[0]->value(0), 126.0);  // valid_len 126
    EXPECT_EQ(keyAt(fast, 0), 0.5f);
    EXPECT_EQ(keyAt(fast, 1), 100.0f);
    EXPECT_EQ(keyAt(fast, 125, 512), 224.0f);
    EXPECT_EQ(keyAt(fast, 126), 0.0f);
    EXPECT_TRUE(log->contains("KV cache prefilled to position 126"));

    // Stepwise, bos plus 125 frames plus one text token take 127 cond_step calls. The prefill
    // count is still the fast run's one.
    const KVCacheState stepwise = run(clonedVoice(125), tokenEmbeddings(1), bos, false);
    EXPECT_EQ(step->predictionCount(), 127u);
    EXPECT_EQ(prefill->predictionCount(), 1u);
    EXPECT_EQ(stepwise.positions[0]->value(0), 127.0);
    for (std::int64_t row : {0, 1, 64, 125}) EXPECT_EQ(keyAt(stepwise, row), keyAt(fast, row)) << row;
    // Row 126 is the text token, valued 1.
    EXPECT_EQ(keyAt(stepwise, 126), 1.0f);

    // Fast asked for, but no cond_prefill keys: every token through cond_step.
    step->resetPredictionCount();
    // Called directly so that fast is true while no prefill keys are given.
    const KVCacheState fallback =
        prefillKVCache({}, tokenEmbeddings(3), std::nullopt, *step, stepKeys, *prefill, std::nullopt, true);
    EXPECT_EQ(step->predictionCount(), 3u);
    EXPECT_EQ(fallback.positions[0]->value(0), 3.0);
}

TEST_F(PocketTtsConditioning, LongTextIsSentInBatchesOf256ZeroPadded) {
    // 300 tokens exceed a batch of 256, so there are two calls: 256 tokens, then 44 zero-padded to
    // 256.
    const KVCacheState state = run({}, tokenEmbeddings(300), std::nullopt, true);
    EXPECT_EQ(prefill->predictionCount(), 2u);
    EXPECT_EQ(state.positions[0]->value(0), 300.0);  // 256, then 44
    // Rows 255 and 256 straddle the batch boundary and hold the values 256 and 257, so the second
    // batch continues where the first stopped.
    EXPECT_EQ(keyAt(state, 255), 256.0f);
    EXPECT_EQ(keyAt(state, 256), 257.0f);
    EXPECT_EQ(keyAt(state, 299, 1023), 300.0f);
    // The second batch's rows 44 … 255 were zero: nothing lands past the text.
    for (std::int64_t row = 300; row < 512; ++row) ASSERT_EQ(keyAt(state, row, 7), 0.0f) << row;
}

TEST_F(PocketTtsConditioning, ConditioningThatCannotBeSentFailsBeforeAnyModelCall) {
    const PocketTtsVoiceData alba = PocketTtsConstantsLoader::loadVoice("alba", pocketPack);
    PocketTtsVoiceData shortPrompt = clonedVoice(3);
    // The prompt now holds 3071 values while promptLength still says three frames, one short of 3
    // × 1024.
    shortPrompt.audioPrompt.pop_back();
    Embeddings oddText = tokenEmbeddings(2);
    // Cuts the second token to 1000 values; the error calls it embedding 1.
    oddText[1].resize(1000);
    // Each case holds a label, a run and the exact processingFailed payload. Alba starts at
    // position 100, so 413 tokens need 513 rows of a 512-row cache, in both fast and stepwise
    // mode. A 512-frame cloned voice plus its bos also makes 513 rows from position 0.
    const std::vector<std::tuple<std::string, std::function<void()>, std::string>> cases = {
        {"no voice prefix", [&] { run(clonedVoice(2), {}, std::nullopt, true); },
         "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language pack to get "
         "constants_bin/bos_before_voice.bin (added in the Vokaline #592 fix)."},
        {"short voice prefix", [&] { run(clonedVoice(2), {}, std::vector<float>(1023), false); },
         "bos_before_voice has 1023 floats, expected 1024"},
        {"short prompt", [&] { run(shortPrompt, {}, bos, true); }, "voice prompt has 3071 values, expected 3072"},
        {"short embedding", [&] { run({}, oddText, std::nullopt, true); },
         "text embedding 1 has 1000 values, expected 1024"},
        {"text past the cache", [&] { run(alba, tokenEmbeddings(413), std::nullopt, true); },
         "conditioning of 413 tokens from position 100 exceeds KV cache capacity 512"},
        {"tokens past the cache", [&] { run(alba, tokenEmbeddings(413), std::nullopt, false); },
         "conditioning of 413 tokens from position 100 exceeds KV cache capacity 512"},
        {"voice past the cache", [&] { run(clonedVoice(512), {}, bos, true); },
         "conditioning of 513 tokens from position 0 exceeds KV cache capacity 512"},
    };
    for (const auto& [what, work, message] : cases) {
        try {
            work();
            ADD_FAILURE() << what;
        } catch (const PocketTTSError& error) {
            EXPECT_EQ(error.kind(), PocketTTSError::Kind::processingFailed) << what;
            EXPECT_EQ(error.payload(), message) << what;
        }
        // Checked after every case, so a call made by any earlier case would also show here.
        EXPECT_EQ(calls(), 0u) << what;
    }
    // The last row fits.
    EXPECT_EQ(run(alba, tokenEmbeddings(412), std::nullopt, true).positions[0]->value(0), 512.0);
}

}  // namespace
}  // namespace vokaline
