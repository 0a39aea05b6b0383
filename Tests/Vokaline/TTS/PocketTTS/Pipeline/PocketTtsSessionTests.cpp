/*
 * These tests drive PocketTtsSession end to end over fixture models. Each test builds a
 * Configuration, through Pack for the feature pipeline or stateConfiguration for the state
 * pipeline, then starts a session, enqueues texts and finishes it. It then drains the returned
 * frame stream. Assertions read frame metadata (utterance, chunk, frame index), sample values,
 * prediction counts on the shared model objects, and messages captured by ScopedSystemLogRecorder.
 * Errors are observed where the frames are read, either by catching the exception from next() or
 * through failureOf around spokenBy.
 */
#include "Platform/CoreML/MLModelError.h"
#include "Platform/CoreML/MLState.h"
#include "Platform/Log/RecordingSystemLog.h"
#include "PocketTtsFixturePack.h"
#include "Support/BusySharedPool.h"
#include "Support/FailureText.h"
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsConditioning.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsFlowDecoder.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsModelInputs.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsSession.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsTextChunk.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsTextNormalization.h"
#include "TestPaths.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace vokaline {
namespace {

using namespace PocketTtsSynthesizer;
using namespace vokaline::testing;

// Loads the voice named "alba" from the fixture pack again on each call, so every caller gets its
// own voice data.
PocketTtsVoiceData albaVoice() { return PocketTtsConstantsLoader::loadVoice("alba", pocketPack); }

// A feature-pipeline session over the fixture pack, its voice (alba) conditioned once.
struct Pack {
    // A single constants bundle, shared by pointer, serves every configuration and tokenCount. A
    // test that needs different constants copies the bundle rather than editing this one.
    std::shared_ptr<const PocketTtsConstantsBundle> constants =
        std::make_shared<const PocketTtsConstantsBundle>(PocketTtsConstantsLoader::load(pocketPack));
    // The conditioning step model comes from the variants folder while the others come from the
    // pack. Tests reset and read prediction counts on these objects, which works because
    // configuration() hands out these same shared pointers.
    std::shared_ptr<coreml::MLModel> cond = pocketModel(pocketPack, "cond_prefill");
    std::shared_ptr<coreml::MLModel> step = pocketModel(pocketVariants, "cond_step");
    std::shared_ptr<coreml::MLModel> flow = pocketModel(pocketPack, "flowlm_step");
    std::shared_ptr<coreml::MLModel> mimi = pocketModel(pocketPack, "mimi_decoder");

    // Builds a fresh Configuration on each call, so a test can change its copy without touching
    // others; only the seed varies between calls. The flow decoder is loaded anew here, while the
    // other models are shared with the Pack. maxTokensPerChunk of 4 makes even short texts split
    // into several chunks.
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
        // The alba cache snapshot is converted for 6 layers. The voice occupies positions up to
        // 100, which later tests rely on (for example, steps starting at 100 + T).
        c.voiceKVSnapshot = kvCacheStateFromSnapshot(*albaVoice().cacheSnapshot, 6, false);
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
    // Tokens of a chunk as spoken.
    std::size_t tokenCount(const std::string& text) const {
        // Counts tokens the way a first chunk is spoken: normalized as not mid-sentence, in
        // English. Tests use this count to predict logged prefill positions and capacity limits.
        return constants->tokenizer.encode(normalizeText(text, false, PocketTtsLanguage::english).text).size();
    }
    // The keys must be discovered from the new model, and the initial state loaded for those keys,
    // before the model pointer is moved into the configuration.
    static void useMimi(PocketTtsSession::Configuration& configuration, std::shared_ptr<coreml::MLModel> model) {
        configuration.mimiKeys = PocketTtsMimiKeys::discover(*model);
        configuration.mimiState = loadMimiInitialState(pocketPack, configuration.mimiKeys);
        configuration.mimiModel = std::move(model);
    }
};

// Every frame of a session fed `texts` and finished.
std::vector<AudioFrame> spokenBy(const PocketTtsSession::Configuration& configuration,
                                 const std::vector<std::string>& texts) {
    // finish() closes the input, and readAll can only end because of it. Without it, readAll would
    // wait for more text.
    auto [session, frames] = PocketTtsSession::start(configuration);
    for (const std::string& text : texts) session->enqueue(text);
    session->finish();
    return readAll(frames);
}

// The session's state pipeline over the fixture's stateful model pair.
PocketTtsSession::Configuration stateConfiguration(const Pack& pack, std::optional<PocketTtsVoiceData> voice) {
    // Starts from the full feature configuration and adds the stateful model pair and the voice
    // data; the feature fields stay set. An empty optional voice is the "missing voice data" case.
    PocketTtsSession::Configuration configuration = pack.configuration();
    configuration.stateModels = pocketPackParts(true).stateModels;
    configuration.stateVoiceData = std::move(voice);
    return configuration;
}

// A cloned voice of `frames` prompt frames.
PocketTtsVoiceData flatClonedVoice(std::int64_t frames) {
    // Each prompt frame is 1024 values of 0.25, and the voice has no cache snapshot. For example,
    // flatClonedVoice(2) holds 2048 values, and one pop_back gives the 2047 refused in the state
    // pipeline test.
    return PocketTtsVoiceData{std::vector<float>(static_cast<std::size_t>(frames) * 1024, 0.25f), frames, std::nullopt};
}

// The expected (utterance, chunk, count) triples are computed with the same chunker, tokenizer and
// 4-token limit that the session uses. Each text must yield at least two chunks for chunk
// numbering to be tested.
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
    // A whitespace-only text must not become an utterance. If it did, the real texts would get
    // utterance indices 1 and 2 and the comparison with expected would fail.
    session->enqueue(" \n \r\n ");
    for (const std::string& text : texts) session->enqueue(text);
    session->finish();
    // Text enqueued after finish() is dropped: it produces no frames and no log line.
    session->enqueue("dropped after finish");
    const std::vector<AudioFrame> all = readAll(frames);

    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> chunks;
    for (const AudioFrame& frame : all) {
        ASSERT_TRUE(frame.utteranceIndex.has_value());
        // Takes one triple per chunk from that chunk's first frame (frameIndex 0). Every frame
        // must still carry an utterance index.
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
    // The logged chunk text is the normalized form, so the expected line normalizes the second
    // chunk with its own isMidSentence flag.
    const std::string spoken = normalizeText(second.text, second.isMidSentence, PocketTtsLanguage::english).text;
    EXPECT_TRUE(log->contains("Session chunk 1: '" + spoken + "'"));
}

// Checks two things: each text starts again from the configured voice, and generation is
// reproducible for a given seed.
TEST(PocketTtsSession, EveryChunkStartsFromTheVoiceAndTheSameSeedGivesTheSameAudio) {
    const Pack pack;
    const auto speak = [&](std::uint64_t seed) {
        PocketTtsSession::Configuration configuration = pack.configuration(seed);
        // A copy of the snapshot taken before the session starts. Reading position 100 and the
        // cache row at 100 through it afterwards shows the session left the snapshot's values as
        // they were.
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
    // 74 frames with frame 37 starting utterance 1 means the second "Hello" produced exactly as
    // many frames as the first, consistent with both chunks starting from the same voice.
    ASSERT_EQ(first.size(), 74u);  // two texts of one chunk, 37 frames each
    EXPECT_EQ(first[37].frameIndex, 0);
    EXPECT_EQ(first[37].utteranceIndex, 1);
    const std::vector<AudioFrame> again = speak(3);
    for (std::size_t n = 0; n < first.size(); ++n) ASSERT_EQ(first[n].samples, again[n].samples) << n;
    // A different seed changes the very first frame's samples.
    EXPECT_NE(speak(4)[0].samples, first[0].samples);
}

// With useCondPrefill true, the text is conditioned by one cond_prefill prediction and no
// cond_step ones. With it false, cond_step runs once per token and cond_prefill not at all.
// Prediction counts are reset before each run and read after the session's scope has ended.
TEST(PocketTtsSession, ConditioningIsOneBatchOrOneCondStepPerTokenAndMisconfiguration) {
    const Pack pack;
    const std::size_t tokens = pack.tokenCount("ab ab");
    for (const bool batched : {true, false}) {
        PocketTtsSession::Configuration configuration = pack.configuration();
        configuration.useCondPrefill = batched;
        pack.step->resetPredictionCount();
        pack.cond->resetPredictionCount();
        {
            auto [session, frames] = PocketTtsSession::start(configuration);
            session->enqueue("ab ab");
            session->finish();
            EXPECT_EQ(readAll(frames).size(), 50u);  // two words: (2 + 2) × 12.5 frames
        }
        EXPECT_EQ(pack.cond->predictionCount(), batched ? 1u : 0u);
        EXPECT_EQ(pack.step->predictionCount(), batched ? 0u : tokens);
    }

    PocketTtsSession::Configuration missing = pack.configuration();
    // Without the voice KV snapshot, start() still succeeds. The misconfiguration only surfaces as
    // a PocketTTSError when the first frame is read.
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
        // Cancelling a session that has no text yet ends the stream with an empty optional, not an
        // exception.
        session->cancel();
        EXPECT_FALSE(frames.next().has_value());
    }
    {
        // Between two frame steps.
        const std::uint64_t start = pack.flow->predictionCount();
        auto [session, frames] = PocketTtsSession::start(pack.configuration());
        session->enqueue("one two three four five six seven eight");
        ASSERT_TRUE(frames.next().has_value());
        session->cancel();
        const std::uint64_t steps = pack.flow->predictionCount();
        std::size_t more = 0;
        while (frames.next()) ++more;
        // The frame already read cost one flow step, so the frames still delivered after the
        // cancel must come from steps already counted.
        EXPECT_LE(more, steps - start - 1);  // only frames made before the cancel, one step each
        // Draining the stream after the cancel triggers no further flow predictions.
        EXPECT_EQ(pack.flow->predictionCount(), steps);
    }
    // When dropped is true, the frame stream simply goes out of scope. Otherwise it is cancelled
    // and a copy is kept, so the stream outlives the block in a stopped state.
    for (const bool dropped : {true, false}) {
        // The reader leaves, dropping the frames or stopping them: the session is cancelled and its input closed,
        // even while every pool worker is busy.
        std::shared_ptr<PocketTtsSession> kept;
        std::optional<FrameStream> stopped;
        std::optional<lorvane::testing::BusySharedPool> busy;
        {
            auto [session, frames] = PocketTtsSession::start(pack.configuration());
            kept = session;
            session->enqueue("one two three four five six seven eight");
            ASSERT_TRUE(frames.next().has_value());
            // Every pool worker is made busy after the first frame, so stopping the session cannot
            // wait on a free worker.
            busy.emplace();
            if (!dropped) {
                frames.cancel();
                stopped = frames;
            }
        }
        // Generation stopped as the reader left: at most the step under way then completes.
        const std::uint64_t before = pack.flow->predictionCount();
        // Time for a session that went on to show it; the count is read once its task has ended.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Text enqueued after the reader left must not restart generation; the prediction delta
        // bounds this at one step.
        kept->enqueue("never spoken");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kept->cancel();
        EXPECT_LE(pack.flow->predictionCount() - before, 1u) << dropped;
        if (stopped) {
            // A copy of a cancelled stream also reports its end without an error.
            EXPECT_FALSE(stopped->next().has_value());
        }
    }
}

TEST(PocketTtsSession, TheStatePipelineNeedsItsVoiceAndPlatform) {
    const Pack pack;
    // Each case is a configuration that fails only when frames are read; the error message is
    // compared with the expected one.
    PocketTtsSession::Configuration withoutBos = stateConfiguration(pack, flatClonedVoice(2));
    auto constants = std::make_shared<PocketTtsConstantsBundle>(*pack.constants);
    // Clears bosBeforeVoice on a copy of the constants, so the Pack's shared bundle stays intact
    // for the other cases.
    constants->bosBeforeVoice.reset();
    withoutBos.constants = constants;
    PocketTtsVoiceData shortPrompt = flatClonedVoice(2);
    shortPrompt.audioPrompt.pop_back();
    const std::vector<std::pair<PocketTtsSession::Configuration, std::string>> cases = {
        {stateConfiguration(pack, std::nullopt), "Processing failed: PocketTTS state session missing voice data"},
        {stateConfiguration(pack, shortPrompt), "Processing failed: voice prompt has 2047 values, expected 2048"},
        {withoutBos,
         "Processing failed: PocketTTS cloned-voice prefill requires bos_before_voice constant. Re-download the "
         "language pack (Vokaline #592 fix)."},
    };
    for (const auto& [configuration, message] : cases)
        EXPECT_EQ(lorvane::testing::failureOf([&] { spokenBy(configuration, {"Hello"}); }), message);

    // The platform override is restored to nullopt before the assertion. That way, a failing check
    // cannot leave stateful-model support switched off for later tests.
    coreml::setPlatformSupportsModelStateForTesting(false);
    const std::string refusal =
        lorvane::testing::failureOf([&] { spokenBy(stateConfiguration(pack, albaVoice()), {"Hello"}); });
    coreml::setPlatformSupportsModelStateForTesting(std::nullopt);
    EXPECT_EQ(refusal, "Processing failed: PocketTTS `.aneState` placement requires stateful model support");
}

// For each voice, the voice snapshot is logged once per session at the voice's position. The
// prefill is logged once per text, at that position plus the token count. For example, alba at 100
// with T tokens logs "prefilled to position 100 + T" twice.
TEST(PocketTtsSession, TheStatePipelineConditionsTheVoiceOnceAndRestoresItForEveryChunk) {
    const Pack pack;
    const std::vector<std::pair<PocketTtsVoiceData, std::string>> voices = {
        {albaVoice(), "100"},         // a shipped voice's own position
        {PocketTtsVoiceData{}, "0"},  // nothing: a zeroed state
        {flatClonedVoice(2), "3"},        // the BOS-before-voice vector and two frames
    };
    for (const auto& [voice, position] : voices) {
        platform::ScopedSystemLogRecorder log;
        const std::vector<AudioFrame> frames = spokenBy(stateConfiguration(pack, voice), {"Hello", "Hello"});
        ASSERT_FALSE(frames.empty()) << position;
        EXPECT_EQ(frames.back().utteranceIndex, 1);
        const std::vector<std::string> lines = log->messages("PocketTtsSession");
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Session state voice snapshot ready at position " + position),
                  1);
        const std::string prefilled =
            "State KV prefilled to position " + std::to_string(std::stoll(position) + pack.tokenCount("Hello"));
        EXPECT_EQ(std::count(lines.begin(), lines.end(), prefilled), 2) << position;
        // The chunk line shows the text as the normalizer produced it, and it appears once for
        // each of the two texts.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Session chunk 0 (state): '        Hello.'"), 2);
        // Both texts start from the same voice state; only the noise and the decoder state run on.
        const std::size_t half = frames.size() / 2;
        // The frames split evenly between the texts, so the second utterance's first frame sits
        // exactly at the midpoint.
        EXPECT_EQ(frames[half].utteranceIndex, 1) << position;
        EXPECT_EQ(frames[half].frameIndex, 0) << position;
    }
}

// Rebuilds the state pipeline's first two frames by hand and compares samples. The setup is a
// zeroed state, a prefill of the embedded "Hello" tokens, and an RNG seeded as the session is,
// drawing one noise per frame.
TEST(PocketTtsSession, TheStatePipelineStartsFromTheBosEmbeddingAndDrawsTheSharedNoise) {
    const Pack pack;
    PocketTtsSession::Configuration configuration = stateConfiguration(pack, PocketTtsVoiceData{});
    configuration.seed = 17;
    const std::vector<AudioFrame> frames = spokenBy(configuration, {"Hello"});
    ASSERT_GE(frames.size(), 2u);

    // The same steps on an engine of the test's own: a zeroed voice, the text, then the BOS embedding's
    // 32 values and after it the latent before, each with the next noise of the seed.
    PocketTtsStateEngine engine(*configuration.stateModels, 6);
    engine.resetToZero();
    const std::vector<std::int64_t> ids =
        pack.constants->tokenizer.encode(normalizeText("Hello", false, PocketTtsLanguage::english).text);
    std::vector<float> flat;
    for (const std::vector<float>& embedding : embedTokens(ids, *pack.constants))
        flat.insert(flat.end(), embedding.begin(), embedding.end());
    engine.prefill(flat, static_cast<std::int64_t>(ids.size()));
    SeededRNG rng(17);
    // The first frame's input is the first 32 values of the BOS embedding; each later frame takes
    // the previous latent.
    std::vector<float> sequence(pack.constants->bosEmbedding.begin(), pack.constants->bosEmbedding.begin() + 32);
    for (std::size_t n = 0; n < 2; ++n) {
        const Latent noise = flowNoise(configuration.temperature, rng);
        const PocketTtsStateEngine::GeneratedFrame expected = engine.generateFrame(sequence, noise);
        for (const std::size_t j : {std::size_t{0}, std::size_t{31}, std::size_t{1919}})
            EXPECT_EQ(frames[n].samples[j], expected.latent[j % 32] + float(5 + n)) << n << " " << j;
        sequence = expected.latent;
    }
}

// Both pipelines must stop a chunk when the 512-row cache is full, log a warning, and go on to the
// next text.
TEST(PocketTtsSession, BothPipelinesEndAChunkAtTheCachesCapacityAndGoOn) {
    const Pack pack;
    PocketTtsSession::Configuration features = pack.configuration();
    // This step variant advances the position by 200 per step. Starting from alba's 100 rows plus
    // T tokens, steps fall at 100 + T, 300 + T and 500 + T, and the next would pass 512.
    features.stepModel = pocketModel(pocketVariants, "flowlm_step_jump");  // positions jump by 200
    features.flowlmLayerKeys = flowKeys(*features.stepModel);
    const auto tokens = static_cast<std::int64_t>(pack.tokenCount("Hello"));
    // T below 12 keeps the third feature step at 500 + T inside the 512-row capacity.
    ASSERT_LT(tokens, 12);
    // The state engine's voice leaves two rows free after the text.
    const PocketTtsSession::Configuration state = stateConfiguration(pack, flatClonedVoice(512 - 2 - 1 - tokens));
    const std::vector<std::pair<PocketTtsSession::Configuration, std::size_t>> cases = {
        {features, 3},  // alba's 100 rows and the text: steps at 100 + T, 300 + T and 500 + T
        {state, 2},
    };
    for (const auto& [configuration, perText] : cases) {
        platform::ScopedSystemLogRecorder log;
        const std::vector<AudioFrame> frames = spokenBy(configuration, {"Hello", "Hello"});
        ASSERT_EQ(frames.size(), 2 * perText);
        EXPECT_EQ(frames.back().utteranceIndex, 1);
        const std::string warning =
            "KV cache capacity 512 reached in chunk 0 at step " + std::to_string(perText) + "; ending the chunk";
        const std::vector<std::string> lines = log->messages("PocketTtsSession");
        EXPECT_EQ(std::count(lines.begin(), lines.end(), warning), 2) << perText;
    }
}

TEST(PocketTtsSession, AChunkErrorEndsTheFramesAndNoLaterTextIsRead) {
    const Pack pack;
    PocketTtsSession::Configuration configuration = pack.configuration();
    // Swaps in a decoder variant that fails partway through. useMimi rediscovers its keys and
    // loads its initial state.
    Pack::useMimi(configuration, pocketModel(pocketVariants, "mimi_decoder_fails_at_44"));
    platform::ScopedSystemLogRecorder log;
    auto [session, frames] = PocketTtsSession::start(configuration);
    for (const char* text : {"Hello", "world", "again"}) session->enqueue(text);
    std::size_t delivered = 0;
    try {
        while (frames.next()) ++delivered;
        ADD_FAILURE() << "the frames ended without the decoder's error";
    } catch (const coreml::MLModelError&) {}
    // 37 frames of "Hello" plus 2 frames of "world" were delivered before the error.
    EXPECT_EQ(delivered, 39u);  // the first text and two frames of the second
    // The "enqueued" line is written when the session takes up a text. So "world" appears, while
    // "again", queued behind the failing chunk, is never taken up.
    EXPECT_TRUE(log->contains("Session enqueued 'world', 1 chunk(s)"));
    EXPECT_FALSE(log->contains("Session enqueued 'again', 1 chunk(s)"));
}

}  // namespace
}  // namespace vokaline
