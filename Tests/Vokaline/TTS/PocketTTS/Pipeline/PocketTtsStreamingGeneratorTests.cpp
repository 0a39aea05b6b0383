/*
 * Runs a StreamingGenerator over the fixture pack's models and checks the frames its FrameStream
 * yields. It covers how many frames each chunk gives, how the end signal, the frame limit and the
 * cache capacity cut a chunk short, and what each sample holds. GeneratorPack loads the models
 * once and builds a fully wired generator. A test may swap that generator's flow step or Mimi
 * decoder through useFlow and useMimi before makeStream starts it. Expected samples are recomputed
 * by replaying SeededRNG from the same seed, since the fixture models fold noise, the BOS
 * embedding, the position and a call counter into their output. Later tests cover errors, readers
 * that leave or arrive late, and cancellation.
 */
#include "Platform/CoreML/MLModelError.h"
#include "Platform/Log/RecordingSystemLog.h"
#include "PocketTtsFixturePack.h"
#include "Support/Eventually.h"
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsFlowDecoder.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsModelInputs.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsStreamingGenerator.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsTextNormalization.h"

#include <thread>

#include <gtest/gtest.h>

namespace vokaline {
namespace {

using namespace PocketTtsSynthesizer;
using namespace vokaline::testing;
using lorvane::testing::eventually;

// Shared by the generator and by the tests' own SeededRNG, so the expected noise is drawn in the
// same sequence the generator used.
constexpr std::uint64_t seed = 11;

// The fixture pack's models, as a store would hand them to a generator.
struct GeneratorPack {
    std::shared_ptr<const PocketTtsConstantsBundle> constants =
        std::make_shared<const PocketTtsConstantsBundle>(PocketTtsConstantsLoader::load(pocketPack));
    // The same conditioning model is installed both as the per-token cond model and as the prefill
    // model, with one set of keys for both.
    std::shared_ptr<coreml::MLModel> cond = pocketModel(pocketPack, "cond_prefill");
    std::shared_ptr<coreml::MLModel> flow = pocketModel(pocketPack, "flowlm_step");
    std::shared_ptr<coreml::MLModel> decoder = pocketModel(pocketPack, "flow_decoder_fused");
    std::shared_ptr<coreml::MLModel> mimi = pocketModel(pocketPack, "mimi_decoder");

    // Takes the chunks by value; chunkCount must be read before the vector is moved into the
    // generator, or it would count the emptied source.
    std::unique_ptr<StreamingGenerator> generator(std::vector<TextChunk> chunks, PocketTtsVoiceData voice = {}) const {
        auto generator = std::make_unique<StreamingGenerator>();
        generator->constants = constants;
        generator->voiceData = std::move(voice);
        generator->chunkCount = static_cast<std::int64_t>(chunks.size());
        generator->chunks = std::move(chunks);
        generator->condModel = cond;
        generator->condPrefillModel = cond;
        generator->useCondPrefill = true;
        generator->condLayerKeys = conditioningKeys(*cond);
        generator->condPrefillLayerKeys = generator->condLayerKeys;
        // stepModel receives the flow-LM step model through useFlow, while the generator's
        // flowModel field gets the fused flow decoder.
        useFlow(*generator, flow);
        generator->flowModel = decoder;
        useMimi(*generator, mimi);
        generator->bosEmb = createBosEmbedding(constants->bosEmbedding);
        generator->rng = SeededRNG(seed);
        generator->temperature = samplingTemperature;
        return generator;
    }
    // Keys are read from the very model being installed, so a variant swapped in later stays
    // consistent with its own inputs and outputs.
    static void useFlow(StreamingGenerator& generator, std::shared_ptr<coreml::MLModel> model) {
        generator.flowlmLayerKeys = flowKeys(*model);
        generator.stepModel = std::move(model);
    }
    static void useMimi(StreamingGenerator& generator, std::shared_ptr<coreml::MLModel> model) {
        // Keys come first because the initial Mimi state is loaded for exactly those keys.
        generator.mimiKeys = PocketTtsMimiKeys::discover(*model);
        generator.mimiState = loadMimiInitialState(pocketPack, generator.mimiKeys);
        generator.mimiModel = std::move(model);
    }
    // Tokens of a chunk as spoken.
    std::int64_t tokenCount(const std::string& text) const {
        // The count covers the text as normalization leaves it, so "Hello" is counted as "
        // Hello." with its padding and period, the form the generator logs.
        return static_cast<std::int64_t>(
            constants->tokenizer.encode(normalizeText(text, false, PocketTtsLanguage::english).text).size());
    }
};

// A cloned voice of zero prompt frames long enough to put the first step at `position`.
PocketTtsVoiceData voiceReaching(std::int64_t position, std::int64_t textTokens) {
    // With a target of 100 and 6 text tokens, 93 frames are made, each 1024 zeros.
    const std::int64_t frames = position - 1 - textTokens;
    return PocketTtsVoiceData{std::vector<float>(static_cast<size_t>(frames) * 1024), frames, std::nullopt};
}

TEST(PocketTtsStreamingGenerator, ChunksEndAtTheEndOfSpeechPlusTheirTailFrames) {
    const GeneratorPack pack;
    // As the log check below requires, this variant ends speech at step 10 of a chunk whose first
    // step sits at position 100.
    const auto eosAt110 = pocketModel(pocketVariants, "flowlm_step_eos_at_110");
    struct Case {
        std::string text;
        std::shared_ptr<coreml::MLModel> flow;
        std::size_t frames;
    };
    const std::vector<Case> cases = {
        {"one two three four five", eosAt110, 13},  // end at step 10, one frame after it, two more
        {"Hello", eosAt110, 15},                    // a short chunk lets three frames follow
        {"Hello", pocketModel(pocketVariants, "flowlm_step_logit_minus_4"), 37},  // -4 is no end signal
        {"Hello", pocketModel(pocketVariants, "flowlm_step_logit_nan"), 37},      // nor is NaN
        {"Hello", pack.flow, 37},  // never an end: the frame limit of one word
    };
    for (const Case& testCase : cases) {
        // Each case is one whole-sentence chunk, with a voice sized so that its first step sits at
        // position 100 whatever the text's token count.
        auto generator = pack.generator({{testCase.text, false}}, voiceReaching(100, pack.tokenCount(testCase.text)));
        // The flow model is replaced after building so its keys are rediscovered for the variant.
        GeneratorPack::useFlow(*generator, testCase.flow);
        // Opened before the stream starts so it captures the generator's log lines.
        platform::ScopedSystemLogRecorder log;
        FrameStream stream = makeStream(std::move(generator));
        const std::vector<AudioFrame> frames = readAll(stream);
        // 37 is the frame limit estimateMaxFrames gives one word, reached when no end signal
        // arrives.
        ASSERT_EQ(frames.size(), testCase.frames) << testCase.text;
        // Frame indices count from zero within a chunk, so the last one is one less than the
        // count.
        EXPECT_EQ(frames.back().frameIndex, static_cast<std::int64_t>(testCase.frames) - 1);
        // Chunks are numbered from 1 in log lines; only the end-signalling variant logs this line.
        EXPECT_EQ(log->contains("Stream chunk 1 EOS at step 10"), testCase.flow == eosAt110) << testCase.text;
    }
}

TEST(PocketTtsStreamingGenerator, ChunksRestartTheCacheWhileNoiseAndDecoderStateRunOn) {
    const GeneratorPack pack;
    platform::ScopedSystemLogRecorder log;
    // Each one-word chunk runs to its 37-frame limit, giving 74 in all.
    FrameStream stream = makeStream(pack.generator({{"Hello", false}, {"world", false}}));
    const std::vector<AudioFrame> frames = readAll(stream);
    ASSERT_EQ(frames.size(), 74u);
    // The logged text is the chunk after normalization: padded with eight spaces, capitalized and
    // closed with a period.
    EXPECT_TRUE(log->contains(platform::SystemLogType::info, "Stream chunk 1/2: '        Hello.'"));
    EXPECT_TRUE(log->contains("Stream chunk 2/2: '        World.'"));

    // Each sample is the frame's latent (noise from one continuous draw, plus the joint step's output:
    // the BOS embedding and the position, which starts afresh after each chunk's text) plus the
    // decoder's call counter, which runs on from its initial 5.
    SeededRNG rng(seed);
    const std::vector<float>& bos = pack.constants->bosEmbedding;
    for (std::size_t n = 0; n < frames.size(); ++n) {
        const AudioFrame& frame = frames[n];
        // Frames 0 to 36 belong to the first chunk and 37 to 73 to the second.
        const std::int64_t chunk = n < 37 ? 0 : 1;
        EXPECT_EQ(frame.chunkIndex, chunk);
        EXPECT_EQ(frame.chunkCount, 2);
        EXPECT_EQ(frame.frameIndex, static_cast<std::int64_t>(n) - chunk * 37);
        // Frames from a plain generator carry no utterance index.
        EXPECT_FALSE(frame.utteranceIndex.has_value());
        // One noise draw per frame, in frame order, with no reset between chunks: the second
        // chunk's noise continues the sequence.
        const Latent noise = flowNoise(samplingTemperature, rng);
        // The position restarts at the chunk's token count, e.g. frame 3 of "world" sits at
        // tokenCount("world") + 3.
        const float position = float(pack.tokenCount(chunk == 0 ? "Hello" : "world") + frame.frameIndex);
        // The probes sit at the start, at the end of the first 32 and at the last sample of a
        // 1920-sample frame; j % 32 maps each onto the 32-wide latent the fixture tiles across the
        // frame.
        for (std::size_t j : {std::size_t{0}, std::size_t{31}, std::size_t{1919}}) {
            const float latent = noise[j % 32] + (bos[j % 32] + position);
            // The decoder counter starts at 5 and keeps counting across chunks, so frame 40 adds
            // 45.
            ASSERT_EQ(frame.samples[j], latent + float(5 + n)) << n << " " << j;
        }
    }
}

TEST(PocketTtsStreamingGenerator, ASplitCacheModelStartsFromTheBosEmbedding) {
    const GeneratorPack pack;
    auto generator = pack.generator({{"Hello", false}});
    const auto cond = pocketModel(pocketPack, "cond_prefill_ane");
    // Swaps in the ANE-split conditioning and step models, with keys for six layers built by
    // aneKeys rather than discovered.
    generator->condModel = generator->condPrefillModel = cond;
    generator->condLayerKeys = PocketTtsLayerKeys::aneKeys(6, PocketTtsLayerKeys::ModelKind::conditioning);
    generator->condPrefillLayerKeys = generator->condLayerKeys;
    generator->stepModel = pocketModel(pocketPack, "flowlm_step_ane");
    generator->flowlmLayerKeys = PocketTtsLayerKeys::aneKeys(6, PocketTtsLayerKeys::ModelKind::flowLM);
    FrameStream stream = makeStream(std::move(generator));
    // Two frames suffice to see the BOS embedding feed the first step and the first latent feed
    // the second; the stream is then cancelled.
    const std::optional<AudioFrame> first = stream.next();
    const std::optional<AudioFrame> second = stream.next();
    ASSERT_TRUE(first && second);
    stream.cancel();

    // The split step's output is its sequence tiled plus the position: the BOS embedding first, then
    // the previous latent.
    SeededRNG rng(seed);
    const float start = float(pack.tokenCount("Hello"));
    const Latent firstNoise = flowNoise(samplingTemperature, rng);
    const Latent secondNoise = flowNoise(samplingTemperature, rng);
    for (std::size_t j = 0; j < 32; ++j) {
        // First frame: its noise plus the BOS embedding plus the start position, then the decoder
        // counter of 5.
        const float firstLatent = firstNoise[j] + (pack.constants->bosEmbedding[j] + start);
        EXPECT_EQ(first->samples[j], firstLatent + 5.0f) << j;
        // The second step feeds back the first latent at position start + 1, and the counter has
        // moved on to 6.
        const float secondLatent = secondNoise[j] + (firstLatent + (start + 1));
        EXPECT_EQ(second->samples[j], secondLatent + 6.0f) << j;
    }
}

TEST(PocketTtsStreamingGenerator, AnErrorEndsTheStreamAfterTheFramesBeforeIt) {
    const GeneratorPack pack;
    auto generator = pack.generator({{"Hello", false}, {"Hello", false}, {"Hello", false}});
    // This Mimi variant throws a coreml::MLModelError partway through; three one-word chunks give
    // it room to fire during the second.
    GeneratorPack::useMimi(*generator, pocketModel(pocketVariants, "mimi_decoder_fails_at_44"));
    // Reset so the count below covers only this stream.
    pack.cond->resetPredictionCount();
    FrameStream stream = makeStream(std::move(generator));
    std::size_t delivered = 0;
    // next() rethrows the decoder's error after handing out every frame made before it.
    try {
        while (stream.next()) ++delivered;
        ADD_FAILURE() << "the stream ended without the decoder's error";
    } catch (const coreml::MLModelError&) {}
    // That is 37 frames from the first chunk plus two from the second.
    EXPECT_EQ(delivered, 39u);  // the first chunk and two frames of the second
    // After the error the stream stays ended rather than throwing again.
    EXPECT_FALSE(stream.next().has_value());
    // The conditioning model runs once per chunk here, so two predictions mean the third chunk
    // never started.
    EXPECT_EQ(pack.cond->predictionCount(), 2u);  // the third chunk never started

    // With no chunks at all the stream ends at once.
    FrameStream empty = makeStream(pack.generator({}));
    EXPECT_FALSE(empty.next().has_value());
}

TEST(PocketTtsStreamingGenerator, AReaderThatLeavesStopsTheGenerator) {
    const GeneratorPack pack;
    // Forty one-word chunks allow up to 40 × 37 = 1480 steps, far more than the reader takes.
    std::vector<TextChunk> many(40, TextChunk{"Hello", false});
    pack.flow->resetPredictionCount();
    {
        // Leaving this block destroys the stream after three frames, which must stop the
        // generator.
        FrameStream stream = makeStream(pack.generator(many));
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(stream.next().has_value());
    }
    // The generator's task lets go of the models once it has ended.
    EXPECT_TRUE(eventually([&] { return pack.flow.use_count() == 1; }));
    const std::uint64_t steps = pack.flow->predictionCount();
    EXPECT_LT(steps, 40u * 37);
    // Waiting and then rereading the count shows that no step ran after the task let go.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pack.flow->predictionCount(), steps);

    FrameStream cancelled = makeStream(pack.generator(many));
    ASSERT_TRUE(cancelled.next().has_value());
    // Cancelling while frames remain ends the stream for the reader and also frees the models.
    cancelled.cancel();
    EXPECT_FALSE(cancelled.next().has_value());
    EXPECT_TRUE(eventually([&] { return pack.flow.use_count() == 1; }));
}

TEST(PocketTtsStreamingGenerator, FramesWaitForAReaderThatComesLate) {
    const GeneratorPack pack;
    FrameStream stream = makeStream(pack.generator({{"Hello", false}, {"world", false}}));
    ASSERT_TRUE(eventually([&] { return pack.flow.use_count() == 1; }));  // the generator has finished
    // All 74 frames were made before any read, so every one must have been kept for the reader.
    const std::vector<AudioFrame> frames = readAll(stream);
    ASSERT_EQ(frames.size(), 74u);
    for (std::size_t n = 0; n < frames.size(); ++n) {
        EXPECT_EQ(frames[n].chunkIndex, n < 37 ? 0 : 1);
        // Frame indices restart at zero for the second chunk.
        EXPECT_EQ(frames[n].frameIndex, static_cast<std::int64_t>(n % 37));
    }
}

TEST(PocketTtsStreamingGenerator, AChunkStopsAtTheCachesCapacity) {
    const GeneratorPack pack;
    auto generator = pack.generator({{"Hello", false}, {"world", false}});
    // Each step's position lands 200 past the previous one, so the cache fills after three steps.
    GeneratorPack::useFlow(*generator, pocketModel(pocketVariants, "flowlm_step_jump"));  // positions jump by 200
    platform::ScopedSystemLogRecorder log;
    FrameStream stream = makeStream(std::move(generator));
    const std::vector<AudioFrame> frames = readAll(stream);
    ASSERT_EQ(frames.size(), 6u);  // steps at N, N + 200 and N + 400 in each chunk
    // Index 3 is the second chunk's first frame, so the first chunk really stopped at three.
    EXPECT_EQ(frames[3].chunkIndex, 1);
    // Reaching capacity is logged as an error but ends only the chunk; the next chunk starts
    // afresh and hits it again.
    EXPECT_TRUE(log->contains(platform::SystemLogType::error,
                              "KV cache capacity 512 reached in chunk 1 at step 3; ending the chunk"));
    EXPECT_TRUE(log->contains("KV cache capacity 512 reached in chunk 2 at step 3; ending the chunk"));
}

}  // namespace
}  // namespace vokaline
