#include "Platform/CoreML/MLState.h"
#include "Platform/Log/RecordingSystemLog.h"
#include "PocketTtsFixturePack.h"
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsConditioning.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsModelInputs.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsSession.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsTextChunk.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsTextNormalization.h"

#include <gtest/gtest.h>

namespace vokaline {
namespace {

using namespace PocketTtsSynthesizer;
using namespace vokaline::testing;

// A feature-pipeline session over the fixture pack, its voice (alba) conditioned once.
struct Pack {
    std::shared_ptr<const PocketTtsConstantsBundle> constants =
        std::make_shared<const PocketTtsConstantsBundle>(PocketTtsConstantsLoader::load(pocketPack));
    std::shared_ptr<coreml::MLModel> cond = pocketModel(pocketPack, "cond_prefill");
    std::shared_ptr<coreml::MLModel> step = pocketModel(pocketVariants, "cond_step");
    std::shared_ptr<coreml::MLModel> flow = pocketModel(pocketPack, "flowlm_step");
    std::shared_ptr<coreml::MLModel> mimi = pocketModel(pocketPack, "mimi_decoder");

    PocketTtsSession::Configuration configuration(std::uint64_t seed = 3) const {
        PocketTtsSession::Configuration c;
        c.condModel = step;
        c.condPrefillModel = cond;
        c.useCondPrefill = true;
        c.stepModel = flow;
        c.flowModel = pocketModel(pocketPack, "flow_decoder_fused");
        c.condLayerKeys = conditioningKeys(*step);
        c.condPrefillLayerKeys = conditioningKeys(*cond);
        c.flowlmLayerKeys = flowKeys(*flow);
        c.voiceKVSnapshot =
            kvCacheStateFromSnapshot(*PocketTtsConstantsLoader::loadVoice("alba", pocketPack).cacheSnapshot, 6, false);
        c.mimiModel = mimi;
        c.mimiKeys = PocketTtsMimiKeys::discover(*mimi);
        c.mimiState = loadMimiInitialState(pocketPack, c.mimiKeys);
        c.constants = constants;
        c.bosEmb = createBosEmbedding(constants->bosEmbedding);
        c.temperature = 0.7f;
        c.maxTokensPerChunk = 4;
        c.seed = seed;
        return c;
    }
};

TEST(PocketTtsSession, TextsBecomeUtterancesOfChunkedFrames) {
    const Pack pack;
    const std::vector<std::string> texts = {"ab ab. ab ab.", "x ab. ab x."};
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> expected;  // utterance, chunk, count
    for (std::size_t utterance = 0; utterance < texts.size(); ++utterance) {
        const auto count = static_cast<std::int64_t>(
            chunkTextWithMetadata(texts[utterance], pack.constants->tokenizer, 4, PocketTtsLanguage::english).size());
        ASSERT_GE(count, 2) << texts[utterance];
        for (std::int64_t chunk = 0; chunk < count; ++chunk) expected.emplace_back(utterance, chunk, count);
    }

    platform::ScopedSystemLogRecorder log;
    auto [session, frames] = PocketTtsSession::start(pack.configuration());
    session->enqueue(" \n \r\n ");
    for (const std::string& text : texts) session->enqueue(text);
    session->finish();
    session->enqueue("dropped after finish");
    const std::vector<AudioFrame> all = readAll(frames);

    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> chunks;
    for (const AudioFrame& frame : all) {
        ASSERT_TRUE(frame.utteranceIndex.has_value());
        if (frame.frameIndex == 0) chunks.emplace_back(*frame.utteranceIndex, frame.chunkIndex, frame.chunkCount);
    }
    EXPECT_EQ(chunks, expected);
    EXPECT_TRUE(log->contains("Session enqueued 'ab ab. ab ab.', " + std::to_string(std::get<2>(expected.front())) +
                              " chunk(s)"));
    std::size_t enqueued = 0;
    for (const std::string& message : log->messages("PocketTtsSession")) {
        if (message.starts_with("Session enqueued")) ++enqueued;  // neither the blank text nor the late one
        EXPECT_EQ(message.find("dropped"), std::string::npos);
    }
    EXPECT_EQ(enqueued, 2u);
    const TextChunk second =
        chunkTextWithMetadata(texts[0], pack.constants->tokenizer, 4, PocketTtsLanguage::english)[1];
    const std::string spoken = normalizeText(second.text, second.isMidSentence, PocketTtsLanguage::english).text;
    EXPECT_TRUE(log->contains("Session chunk 1: '" + spoken + "'"));
}

TEST(PocketTtsSession, EveryChunkStartsFromTheVoiceAndTheSameSeedGivesTheSameAudio) {
    const Pack pack;
    const auto speak = [&](std::uint64_t seed) {
        PocketTtsSession::Configuration configuration = pack.configuration(seed);
        const KVCacheState voice = *configuration.voiceKVSnapshot;
        auto [session, frames] = PocketTtsSession::start(configuration);
        session->enqueue("Hello");
        session->enqueue("Hello");
        session->finish();
        const std::vector<AudioFrame> all = readAll(frames);
        EXPECT_EQ(voice.positions[0]->value(0), 100.0);  // the snapshot itself is never written
        EXPECT_EQ(voice.caches[0]->value(100 * 1024), 100.0);
        return all;
    };
    const std::vector<AudioFrame> first = speak(3);
    ASSERT_EQ(first.size(), 74u);  // two texts of one chunk, 37 frames each
    EXPECT_EQ(first[37].frameIndex, 0);
    EXPECT_EQ(first[37].utteranceIndex, 1);
    const std::vector<AudioFrame> again = speak(3);
    for (std::size_t n = 0; n < first.size(); ++n) ASSERT_EQ(first[n].samples, again[n].samples) << n;
    EXPECT_NE(speak(4)[0].samples, first[0].samples);
}

TEST(PocketTtsSession, TokenByTokenConditioningAndMisconfiguration) {
    const Pack pack;
    PocketTtsSession::Configuration byToken = pack.configuration();
    byToken.useCondPrefill = false;
    pack.step->resetPredictionCount();
    pack.cond->resetPredictionCount();
    {
        auto [session, frames] = PocketTtsSession::start(byToken);
        session->enqueue("ab ab");
        session->finish();
        EXPECT_EQ(readAll(frames).size(), 50u);  // two words: (2 + 2) × 12.5 frames
    }
    EXPECT_GT(pack.step->predictionCount(), 0u);
    EXPECT_EQ(pack.cond->predictionCount(), 0u);

    PocketTtsSession::Configuration missing = pack.configuration();
    missing.voiceKVSnapshot.reset();
    auto [session, frames] = PocketTtsSession::start(missing);
    session->enqueue("Hello");
    session->finish();
    try {
        frames.next();
        ADD_FAILURE() << "a session without its voice cache spoke";
    } catch (const PocketTTSError& error) {
        EXPECT_STREQ(error.what(), "Processing failed: PocketTTS session misconfigured: IO models missing");
    }
}

TEST(PocketTtsSession, CancellingOrLeavingEndsTheFramesWithoutAnError) {
    const Pack pack;
    {
        // Waiting for text.
        auto [session, frames] = PocketTtsSession::start(pack.configuration());
        session->cancel();
        EXPECT_FALSE(frames.next().has_value());
    }
    {
        // Between two frame steps.
        auto [session, frames] = PocketTtsSession::start(pack.configuration());
        session->enqueue("one two three four five six seven eight");
        ASSERT_TRUE(frames.next().has_value());
        session->cancel();
        const std::uint64_t steps = pack.flow->predictionCount();
        std::size_t more = 0;
        while (frames.next()) ++more;
        EXPECT_LE(more, 2u);  // at most what was already queued
        EXPECT_EQ(pack.flow->predictionCount(), steps);
    }
    {
        // The reader leaves: the session is cancelled and its input closed.
        std::shared_ptr<PocketTtsSession> kept;
        {
            auto [session, frames] = PocketTtsSession::start(pack.configuration());
            kept = session;
            session->enqueue("one two three four five six seven eight");
            ASSERT_TRUE(frames.next().has_value());
        }
        const std::uint64_t before = pack.flow->predictionCount();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::uint64_t settled = pack.flow->predictionCount();
        EXPECT_LE(settled - before, 1u);
        kept->enqueue("never spoken");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(pack.flow->predictionCount(), settled);
    }
}

TEST(PocketTtsSession, TheStatePipelineNeedsItsModelsVoiceAndPlatform) {
    const Pack pack;
    PocketTtsSession::Configuration configuration = pack.configuration();
    const std::filesystem::path folder =
        std::filesystem::path(VOKALINE_POCKET_TTS_FIXTURES_DIR) / "State/pocket_state.mlmodelc";
    const auto function = [&](const std::string& name) {
        coreml::MLModelConfiguration modelConfiguration;
        modelConfiguration.functionName = name;
        return coreml::MLModel::load(folder, modelConfiguration);
    };
    configuration.stateModels = PocketTtsStateModels{function("prefill"), function("generate")};
    PocketTtsVoiceData cloned;
    cloned.promptLength = 2;
    cloned.audioPrompt.assign(2047, 0.5f);
    const std::vector<std::pair<std::optional<PocketTtsVoiceData>, std::string>> cases = {
        {std::nullopt, "Processing failed: PocketTTS state session missing voice data"},
        {cloned, "Processing failed: voice prompt has 2047 values, expected 2048"},
    };
    for (const auto& [voice, message] : cases) {
        configuration.stateVoiceData = voice;
        auto [session, frames] = PocketTtsSession::start(configuration);
        session->enqueue("Hello");
        session->finish();
        try {
            frames.next();
            ADD_FAILURE() << message;
        } catch (const PocketTTSError& error) {
            EXPECT_EQ(error.what(), message);
        }
    }

    configuration.stateVoiceData = PocketTtsVoiceData{};
    {
        platform::ScopedSystemLogRecorder log;
        auto [session, frames] = PocketTtsSession::start(configuration);
        session->enqueue("Hello");
        session->finish();
        const std::vector<AudioFrame> all = readAll(frames);
        EXPECT_FALSE(all.empty());
        EXPECT_TRUE(log->contains("Session state voice snapshot ready at position 0"));
        EXPECT_TRUE(log->contains("Session chunk 0 (state): '        Hello.'"));
    }

    coreml::setPlatformSupportsModelStateForTesting(false);
    auto [session, frames] = PocketTtsSession::start(configuration);
    session->enqueue("Hello");
    session->finish();
    try {
        frames.next();
        ADD_FAILURE() << "spoke without stateful model support";
    } catch (const PocketTTSError& error) {
        EXPECT_STREQ(error.what(),
                     "Processing failed: PocketTTS `.aneState` placement requires stateful model support");
    }
    coreml::setPlatformSupportsModelStateForTesting(std::nullopt);
}

}  // namespace
}  // namespace vokaline
