/*
 * Tests the streaming recognizer end to end against fixture model variants that decode scripted
 * audio. Samples are buffered until a 17,920-sample chunk is complete; each chunk is encoded, and
 * may prefetch the next chunk's encoding, then decoded greedily or in speculative windows. Tokens,
 * timings and partial text accumulate until finish, which pads and flushes the rest. Tests cover
 * failure rollback to the state before the chunk, and forced language-prefix seeding. They also
 * cover the quiet-chunk gate, the bound on buffer growth, and consumers of one shared preload
 * running on separate threads.
 */
#include "MultilingualTestSupport.h"
#include "Platform/Log/RecordingSystemLog.h"
#include "Support/TestEnvironment.h"
#include "TestPaths.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/Support/AudioTestSupport.h"
#include "Vokaline/Support/FixtureFolders.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::failureOf;
using lorvane::testing::ScopedEnvironment;
using Manager = StreamingNemotronMultilingualAsrManager;
namespace fs = std::filesystem;
using lorvane::testing::multilingualBlank;
using lorvane::testing::nemotronMultilingualFixtures;
using lorvane::testing::nemotronMultilingualVariants;
using lorvane::testing::predictionCount;
using lorvane::testing::reservedPrompt;
using vokaline::test::joined;

namespace {

// 17,920 samples at 16 kHz is 1,120 ms, matching the init log. At 1,280 samples per encoder frame
// that gives 14 frames, each 0.08 s.
constexpr int64_t chunkSamples = 17920;

using Chain = std::vector<int>;

// One chunk of audio whose encoder frame t scripts `frames[t]`: sample 1280t holds the chain's length and the
// next samples its tokens; `failing` marks frame t for the decode model with that code (armed by the reserved prompt).
std::vector<float> chunkOf(const std::vector<Chain>& frames, std::optional<std::pair<int64_t, int>> failing = {}) {
    std::vector<float> samples(chunkSamples, 0.0f);
    for (size_t t = 0; t < frames.size(); ++t) {
        // Frame t starts at sample 1280t. For example, frame 2 scripting {1} sets sample 2560 to 1
        // and sample 2561 to token 1.
        samples[t * 1280] = static_cast<float>(frames[t].size());
        for (size_t i = 0; i < frames[t].size(); ++i) samples[t * 1280 + 1 + i] = static_cast<float>(frames[t][i]);
    }
    // The failure code sits at offset 14 inside the frame, after room for 13 scripted tokens.
    if (failing) samples[static_cast<size_t>(failing->first) * 1280 + 14] = static_cast<float>(failing->second);
    return samples;
}

// Clears the switches a test does not set.
struct CleanEnvironment {
    // Each switch is unset for the recorder's lifetime and restored afterwards, so tests do not
    // see each other's or the shell's settings.
    ScopedEnvironment smart{"VOKALINE_ENABLE_SMART_SPECULATIVE", std::nullopt};
    ScopedEnvironment triple{"VOKALINE_DISABLE_TRIPLE_STAGE", std::nullopt};
    ScopedEnvironment prealloc{"VOKALINE_DISABLE_TOKEN_PREALLOC", std::nullopt};
};

std::unique_ptr<Manager> loadedVariant(const std::string& variant) {
    auto manager = std::make_unique<Manager>();
    manager->loadModels(nemotronMultilingualVariants / variant);
    return manager;
}

// Thread-safe record of the partial callback's texts.
struct CallbackRecorder {
    std::mutex mutex;
    std::vector<std::string> texts;
    // The callback captures this, so the recorder must stay alive while the manager may call it.
    Manager::TextCallback callback() {
        return [this](std::string text) {
            std::lock_guard lock(mutex);
            texts.push_back(std::move(text));
        };
    }
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return texts;
    }
};

// "<fr> hello world", then "bonjour hello world".
const std::vector<Chain> speech1 = {{31, 0}, {}, {1}};
// Decodes token 3 at frame 1 and tokens 0 and 1 at frame 4.
const std::vector<Chain> speech2 = {{}, {3}, {}, {}, {0, 1}};

TEST(StreamingNemotronMultilingualStream, ChunksRunAsTheyCompleteAndFinishFlushesTheRest) {
    CleanEnvironment clean;
    const auto manager = loadedVariant("Complete");
    CallbackRecorder recorder;
    manager->setPartialCallback(recorder.callback());
    const auto first = chunkOf(speech1);

    // 17,919 samples run nothing; finish pads them into one chunk, whose frame base counts 14 real frames.
    EXPECT_EQ(manager->process(std::span(first.data(), chunkSamples - 1)), "");
    EXPECT_EQ(manager->processedChunks(), 0);
    // The tag 31 is left out of the text but reported as fr and counted among the three tokens.
    EXPECT_EQ(manager->finish(), "hello world");
    EXPECT_EQ(manager->processedChunks(), 1);
    EXPECT_EQ(manager->absoluteFrameBase(), 14);
    EXPECT_EQ(manager->detectedLanguage(), "fr");
    EXPECT_EQ(recorder.taken(), (std::vector<std::string>{"hello world"}));
    const auto stats = manager->lastDecodeStats();
    EXPECT_EQ(stats.tokenCount, 3);  // the tag counts
    EXPECT_EQ(stats.detectedLanguage, "fr");
    EXPECT_EQ(stats.processedChunks, 1);
    // Once finish has run, the live timings are empty and the finished utterance's two word-token
    // timings move to lastFinishTokenTimings. Token 1 was scripted at frame 2, so it starts at 2 ×
    // 0.08 = 0.16 s.
    EXPECT_TRUE(manager->getTokenTimings().empty());
    const auto timings = manager->lastFinishTokenTimings();
    ASSERT_EQ(timings.size(), 2u);
    EXPECT_EQ(timings[1].startTime, 2 * 0.08);

    // A second finish closes an empty utterance.
    const auto [text, none] = manager->finishWithTokenTimings();
    EXPECT_EQ(text, "");
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(manager->lastDecodeStats().tokenCount, 0);
    // processedChunks is not reset by finish; it stays 1 and then reaches 2 below.
    EXPECT_EQ(manager->lastDecodeStats().processedChunks, 1);

    // 17,920 samples run at once; the next utterance's times go on from the stream time reached.
    const auto second = chunkOf(speech2);
    manager->process(second);
    EXPECT_EQ(manager->processedChunks(), 2);
    EXPECT_EQ(manager->getPartialTranscript(), "bonjour hello world");
    // Token 3 sits at frame 1 of the second chunk, on top of the base of 14 frames, so it starts
    // at 15 × 0.08 = 1.2 s.
    EXPECT_EQ(manager->getTokenTimings().front().startTime, (14 + 1) * 0.08);
    EXPECT_EQ(manager->finish(), "bonjour hello world");
    EXPECT_EQ(manager->processedChunks(), 2);

    // A padded chunk of 100 real samples counts one frame.
    manager->process(std::vector<float>(100, 0.0f));
    manager->finish();
    // 100 samples are less than one 1,280-sample frame, so the padded chunk adds 1, giving 29.
    EXPECT_EQ(manager->absoluteFrameBase(), 14 + 14 + 1);
}

TEST(StreamingNemotronMultilingualStream, FinishRunsEveryPendingChunk) {
    CleanEnvironment clean;
    const auto manager = loadedVariant("Complete");
    const auto audio = joined({chunkOf(speech1), chunkOf(speech2), std::vector<float>(chunkSamples / 2, 0.0f)});
    platform::PCMBuffer buffer =
        *platform::PCMBuffer::make({16000, 1, platform::SampleType::float32, false}, audio.size());
    buffer.setFrameLength(audio.size());
    std::copy(audio.begin(), audio.end(), buffer.floatChannelData(0));
    // Appending a buffer only queues samples; nothing runs until finish.
    manager->appendAudio(buffer);
    EXPECT_EQ(manager->processedChunks(), 0);
    EXPECT_EQ(manager->finish(), "hello world bonjour hello world");
    EXPECT_EQ(manager->processedChunks(), 3);
    // Two full chunks add 14 frames each. The half chunk of 8,960 samples adds 7 and is padded,
    // leaving nothing buffered.
    EXPECT_EQ(manager->absoluteFrameBase(), 14 + 14 + 7);
    EXPECT_EQ(manager->bufferedSampleCount(), 0);
}

TEST(StreamingNemotronMultilingualStream, NotReadyRefusesWithoutKeepingTheSamples) {
    CleanEnvironment clean;
    Manager manager;
    const auto audio = chunkOf(speech1);
    // Before loading, process and finish both throw notInitialized, and the refused samples are
    // not kept.
    for (const auto& run :
         std::vector<std::function<void()>>{[&] { manager.process(audio); }, [&] { manager.finish(); }})
        EXPECT_EQ(failureOf(run), ASRError::notInitialized().what());
    EXPECT_EQ(manager.bufferedSampleCount(), 0);

    manager.loadModels(nemotronMultilingualVariants / "Complete");
    manager.process(std::vector<float>{});
    EXPECT_EQ(manager.processedChunks(), 0);

    platform::ScopedSystemLogRecorder log;
    // cleanup drops every model, prediction option and buffer, and K returns to the default 8, so
    // process refuses again.
    manager.cleanup();
    EXPECT_TRUE(log->contains("StreamingNemotronMultilingualAsrManager resources cleaned up"));
    EXPECT_EQ(failureOf([&] { manager.process(audio); }), ASRError::notInitialized().what());
    const auto models = manager.models();
    EXPECT_FALSE(models.preprocessor || models.encoder || models.decoder || models.joint || models.decoderJointArgmax ||
                 models.jointNoEncProjBatched);
    EXPECT_FALSE(manager.predictionOptions().encoder || manager.predictionOptions().jointNoEncProjBatched);
    EXPECT_FALSE(manager.buffers().encoderStepBuf || manager.buffers().audioInputBuf);
    EXPECT_EQ(manager.jointNoEncProjBatchedK(), 8);

    // Ready without the vocabulary: the samples stay and the chunk refuses.
    auto shared = Manager::preloadShared(nemotronMultilingualVariants / "MergedOnly");
    shared.tokenizer = nullptr;
    Manager noVocabulary;
    noVocabulary.loadFromShared(shared);
    EXPECT_EQ(failureOf([&] { noVocabulary.process(audio); }), ASRError::notInitialized().what());
    EXPECT_EQ(noVocabulary.bufferedSampleCount(), chunkSamples);
}

TEST(StreamingNemotronMultilingualStream, TidyingTheFinalText) {
    // Tidying trims spaces, including the ideographic space and the no-break space. It upper-cases
    // the first letter with full mapping, so ß becomes SS, and appends a full stop unless the text
    // already ends in ?, … or a CJK stop. zh, zh-Hans and ja get the ideographic stop, but
    // upper-case ZH gets a plain one. Whitespace-only text is returned untouched.
    const std::vector<std::tuple<std::string, std::optional<std::string>, std::string>> cases = {
        {"  hello world \n", std::nullopt, "Hello world."},
        {"what?", std::nullopt, "What?"},
        {"done\u2026", std::nullopt, "Done\u2026"},
        {"\u4f60\u597d\u3002", "zh", "\u4f60\u597d\u3002"},
        {"\u4f60\u597d\uff01", "zh", "\u4f60\u597d\uff01"},
        {"\u4f60\u597d\uff1f", "zh", "\u4f60\u597d\uff1f"},
        {"\u4f60\u597d", "zh-Hans", "\u4f60\u597d\u3002"},
        {"\u4f60\u597d", "ja", "\u4f60\u597d\u3002"},
        {"\u4f60\u597d", "ZH", "\u4f60\u597d."},
        {"\u00dfa", std::nullopt, "SSa."},
        {"\u3000word\u00a0", "en", "Word."},
        {"  \n", std::nullopt, "  \n"},
    };
    for (const auto& [text, language, tidy] : cases)
        EXPECT_EQ(Manager::tidyTerminalPunctuation(text, language), tidy) << text;

    CleanEnvironment clean;
    const auto manager = loadedVariant("Complete");
    manager->process(chunkOf(speech1));
    // The setting is read at finish, so switching it on after the chunk ran still tidies the
    // result.
    manager->setAppendTerminalPunctuation(true);
    EXPECT_EQ(manager->finish(), "Hello world.");
}

TEST(StreamingNemotronMultilingualStream, QuietChunks) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<float> samples;
        bool quiet;
    };
    const std::vector<Case> cases = {
        {{}, true}, {{0.005f, -0.005f}, true}, {{0.01f, -0.01f}, false}, {{nan, 0.0f}, false}};
    for (const auto& c : cases) EXPECT_EQ(Manager::isQuietChunk(c.samples, 0.01f), c.quiet) << c.samples.size();
}

TEST(StreamingNemotronMultilingualStream, ResetSeedsTheForcedLanguagePrefix) {
    CleanEnvironment clean;
    const auto manager = loadedVariant("Complete");
    manager->process(chunkOf(speech1));
    platform::ScopedSystemLogRecorder log;
    manager->setLanguage("fr");
    manager->setForcedPrefix(true);
    // reset clears tokens and processed chunks, then runs the bare decoder once on the fr tag,
    // leaving 31 as last token and fr as detected language.
    manager->reset();
    EXPECT_EQ(manager->lastToken(), 31);
    EXPECT_EQ(manager->detectedLanguage(), "fr");
    EXPECT_EQ(manager->accumulatedTokenIds(), std::vector<int64_t>{});
    EXPECT_EQ(manager->processedChunks(), 0);
    const auto stream = manager->streamArrays();
    EXPECT_EQ(stream.hState->value(0), 1);  // one decoder run on zero state
    EXPECT_EQ(stream.cState->value(0), 31);
    EXPECT_TRUE(log->contains("Forced prefix: seeded decoder with lang-tag token id 31 for fr"));

    // it has no tag token, so the reset leaves the blank token and logs the skip.
    manager->setLanguage("it");
    manager->reset();
    EXPECT_EQ(manager->lastToken(), multilingualBlank);
    EXPECT_TRUE(log->contains("Forced prefix: no lang-tag token for it; skipping seed"));

    // Only fused models: nothing to seed, silently.
    const auto fused = loadedVariant("MergedOnly");
    fused->setLanguage("fr");
    fused->setForcedPrefix(true);
    fused->reset();
    EXPECT_EQ(fused->lastToken(), multilingualBlank);
}

TEST(StreamingNemotronMultilingualStream, PrefetchedChunksDecodeAsChunksRunAlone) {
    const auto audio = joined({chunkOf(speech1), chunkOf(speech2), chunkOf(speech1)});
    const auto transcribe = [&](bool oneCall, bool prefetch) {
        CleanEnvironment clean;
        // Any value, even an empty string, disables the triple stage; only unsetting it enables
        // prefetch.
        ScopedEnvironment triple("VOKALINE_DISABLE_TRIPLE_STAGE",
                                 prefetch ? std::nullopt : std::optional<std::string>(""));
        const auto manager = loadedVariant("ArgmaxBatched");
        const uint64_t before = predictionCount(manager->models().encoder);
        if (oneCall) {
            manager->process(audio);
        } else {
            for (size_t i = 0; i < 3; ++i) manager->process(std::span(audio.data() + i * chunkSamples, chunkSamples));
        }
        // Prefetching moves encoder runs earlier but never adds one: three chunks give three runs
        // in every mode.
        EXPECT_EQ(predictionCount(manager->models().encoder) - before, 3u);
        EXPECT_EQ(manager->streamArrays().prefetchedEncoded, nullptr);
        EXPECT_EQ(manager->streamArrays().cacheLen->value(0), 4);  // three encoder runs after the initial 1
        return std::pair(manager->accumulatedTokenIds(), manager->accumulatedTokenTimings());
    };
    const auto prefetched = transcribe(true, true);
    // All three modes, whole-buffer or chunk-by-chunk and with or without prefetch, must give
    // identical tokens and timings.
    EXPECT_EQ(prefetched.first, (std::vector<int64_t>{31, 0, 1, 3, 0, 1, 31, 0, 1}));
    EXPECT_EQ(transcribe(true, false), prefetched);
    EXPECT_EQ(transcribe(false, true), prefetched);
}

TEST(StreamingNemotronMultilingualStream, AFailedChunkLeavesTheStreamAsBeforeIt) {
    CleanEnvironment clean;
    // The reference: the same audio, never failing.
    const auto audio = joined({chunkOf(speech1), chunkOf({{}, {3, 2}, {}, {0}}, std::pair(3, 2)), chunkOf(speech2)});
    const auto reference = loadedVariant("ArgmaxBatched");
    reference->process(audio);

    const auto manager = loadedVariant("ArgmaxBatched");
    manager->setPromptId(reservedPrompt);  // arms the failure on chunk 2, frame 3, after its tokens 3 and 2
    EXPECT_THROW(manager->process(audio), coreml::MLModelError);
    // Chunk 1's results and caches stay; chunk 2's prefetched encode and its partial tokens 3 and
    // 2 are undone.
    EXPECT_EQ(manager->processedChunks(), 1);
    EXPECT_EQ(manager->accumulatedTokenIds(), (std::vector<int64_t>{31, 0, 1}));
    EXPECT_EQ(manager->accumulatedTokenTimings().size(), 2u);
    EXPECT_EQ(manager->streamArrays().cacheLen->value(0), 2);  // as after chunk 1: chunk 2 was prefetched, then undone
    EXPECT_EQ(manager->streamArrays().prefetchedEncoded, nullptr);
    EXPECT_EQ(manager->absoluteFrameBase(), 14);

    manager->setPromptId(101);
    // An empty call with the default prompt reruns the still-buffered chunks 2 and 3, and the
    // stream must then match the reference exactly.
    manager->process(std::vector<float>{});
    EXPECT_EQ(manager->accumulatedTokenIds(), reference->accumulatedTokenIds());
    EXPECT_EQ(manager->accumulatedTokenTimings(), reference->accumulatedTokenTimings());
    EXPECT_EQ(manager->streamArrays().cacheLen->value(0), reference->streamArrays().cacheLen->value(0));
    EXPECT_EQ(manager->streamArrays().cacheChannel->value(0), reference->streamArrays().cacheChannel->value(0));
    EXPECT_EQ(manager->absoluteFrameBase(), reference->absoluteFrameBase());
}

TEST(StreamingNemotronMultilingualStream, SpeculativeWindowsAgreeWithTheGreedyLoop) {
    const auto audio =
        joined({chunkOf(speech1), chunkOf({{}, {}, {}, {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}}), chunkOf(speech2)});
    const auto run = [&](const char* smart) {
        CleanEnvironment clean;
        // The speculative path must give exactly the greedy loop's timings, token count and
        // language. No disables it, while off leaves it on.
        ScopedEnvironment setting("VOKALINE_ENABLE_SMART_SPECULATIVE",
                                  smart ? std::optional<std::string>(smart) : std::nullopt);
        const auto manager = loadedVariant("Complete");
        manager->process(audio);
        manager->finish();
        return std::tuple(manager->lastFinishTokenTimings(), manager->lastDecodeStats().tokenCount,
                          manager->lastDecodeStats().detectedLanguage, manager->specWindowsTotal());
    };
    const auto speculative = run(nullptr);
    const auto greedy = run("No");
    EXPECT_EQ(std::get<0>(speculative), std::get<0>(greedy));
    EXPECT_EQ(std::get<1>(speculative), std::get<1>(greedy));
    EXPECT_EQ(std::get<2>(speculative), std::get<2>(greedy));
    EXPECT_GT(std::get<3>(speculative), 0);
    EXPECT_EQ(std::get<3>(greedy), 0);
    EXPECT_GT(std::get<3>(run("off")), 0);

    // An all-blank chunk with K 4: four windows, one decoder and one batched prediction each.
    CleanEnvironment clean;
    const auto manager = loadedVariant("Complete");
    const auto models = manager->models();
    const uint64_t decoder = predictionCount(models.decoder);
    const uint64_t batched = predictionCount(models.jointNoEncProjBatched);
    manager->process(chunkOf({}));
    EXPECT_EQ(predictionCount(models.decoder) - decoder, 4u);
    EXPECT_EQ(predictionCount(models.jointNoEncProjBatched) - batched, 4u);
    EXPECT_EQ(manager->specWindowsTotal(), 4);
    EXPECT_EQ(manager->specWindowsAllBlank(), 4);
    EXPECT_TRUE(manager->accumulatedTokenIds().empty());
}

TEST(StreamingNemotronMultilingualStream, ConsumersOfOneRecordStreamOnTwoThreads) {
    CleanEnvironment clean;
    const auto shared = Manager::preloadShared(nemotronMultilingualVariants / "Complete");
    const auto first = joined({chunkOf(speech1), chunkOf(speech2)});
    const auto second = joined({chunkOf(speech2), chunkOf(speech1), chunkOf(speech2)});
    // Single-threaded runs give the expected text; the threaded runs share the preload and must
    // not disturb each other's stream state.
    const auto alone = [&](const std::vector<float>& audio) {
        Manager manager;
        manager.loadFromShared(shared);
        manager.process(audio);
        return manager.finish();
    };
    const std::string expectedFirst = alone(first);
    const std::string expectedSecond = alone(second);
    std::string gotFirst, gotSecond;
    std::thread a([&] { gotFirst = alone(first); });
    std::thread b([&] { gotSecond = alone(second); });
    a.join();
    b.join();
    EXPECT_EQ(gotFirst, expectedFirst);
    EXPECT_EQ(gotSecond, expectedSecond);
}

}  // namespace

namespace {

// Placed at offset 14 of a frame: 9 makes the encoder fail, and 2 makes the argmax decode model
// fail.
constexpr int encoderFailureCode = 9;
constexpr int argmaxFailureCode = 2;

// Flattens every declared state buffer in declaration order, so two snapshots can be compared
// whole.
std::vector<float> stateValues(Manager& manager) {
    std::vector<float> values;
    const auto state = manager.streamArrays().encoderState;
    for (const auto& declaration : state->declarations())
        state->withMultiArray(declaration.name, [&](coreml::MLMultiArray& buffer) {
            for (int64_t i = 0; i < buffer.count(); ++i) values.push_back(static_cast<float>(buffer.value(i)));
        });
    return values;
}

TEST(StreamingNemotronMultilingualStream, EncoderStageCarriesCachesAndMelFrames) {
    CleanEnvironment clean;
    {
        // The chunk's own last nine mel frames are carried: frame j of the cache is mel column 103 + j.
        const auto manager = loadedVariant("ArgmaxBatched");
        // Each value is its position within a 160-sample column, plus 1000 from column 103 on.
        // 17,920 / 160 = 112 columns, so the last nine are 103 to 111.
        std::vector<float> audio(chunkSamples);
        for (size_t i = 0; i < audio.size(); ++i)
            audio[i] = static_cast<float>(i % 160) + (i / 160 >= 103 ? 1000.0f : 0.0f);
        manager->process(audio);
        const auto mel = manager->streamArrays().melCache;
        ASSERT_NE(mel, nullptr);
        EXPECT_EQ(mel->shape(), (std::vector<int64_t>{1, 128, 9}));
        EXPECT_EQ(mel->value(std::vector<int64_t>{0, 5, 0}), 1005);
        EXPECT_EQ(mel->value(std::vector<int64_t>{0, 127, 8}), 1127);
    }
    {
        // Without "cache_time_out" the time cache stays while the others advance.
        const auto manager = loadedVariant("NoCacheTime");
        // This variant lacks cache_time_out. The time cache object stays the same while the length
        // and channel caches move on.
        const auto timeBefore = manager->streamArrays().cacheTime;
        manager->process(chunkOf(speech1));
        EXPECT_EQ(manager->streamArrays().cacheTime, timeBefore);
        EXPECT_EQ(manager->streamArrays().cacheLen->value(0), 2);
        EXPECT_EQ(manager->streamArrays().cacheChannel->value(0), 1);
        EXPECT_EQ(manager->accumulatedTokenIds(), (std::vector<int64_t>{31, 0, 1}));
    }
    // Without "encoded" the chunk fails, unconsumed, the caches as they were.
    const auto manager = loadedVariant("NoEncoded");
    EXPECT_EQ(failureOf([&] { manager->process(chunkOf(speech1)); }),
              "ASR processing failed: Encoder failed to produce output");
    EXPECT_EQ(manager->bufferedSampleCount(), chunkSamples);
    EXPECT_EQ(manager->streamArrays().cacheLen->value(0), 1);
    EXPECT_EQ(manager->streamArrays().melCache, nullptr);
    EXPECT_EQ(manager->processedChunks(), 0);
    EXPECT_EQ(manager->chunkCount(), 1);
}

TEST(StreamingNemotronMultilingualStream, DecodePathFollowsTheEncoderOutputsAndTheSwitch) {
    CleanEnvironment clean;
    {
        // No projection: no speculative windows, and the arg-max model decodes.
        const auto manager = loadedVariant("NoProjection");
        const auto models = manager->models();
        const uint64_t batched = predictionCount(models.jointNoEncProjBatched);
        manager->process(chunkOf(speech1));
        EXPECT_EQ(manager->accumulatedTokenIds(), (std::vector<int64_t>{31, 0, 1}));
        EXPECT_EQ(manager->specWindowsTotal(), 0);
        EXPECT_EQ(predictionCount(models.jointNoEncProjBatched), batched);
    }
    {
        // The fused model without projection is the only decode model: nothing can decode.
        const auto manager = loadedVariant("NoProjectionNoEncProj");
        EXPECT_EQ(failureOf([&] { manager->process(chunkOf(speech1)); }),
                  "ASR processing failed: No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
        EXPECT_EQ(manager->bufferedSampleCount(), chunkSamples);
    }
    // Only some false words disable speculation: FALSE and No do, while off, 00 and an empty value
    // leave it on. Tokens are identical either way.
    for (const auto& [value, speculative] : std::vector<std::pair<std::string, bool>>{
             {"FALSE", false}, {"No", false}, {"off", true}, {"00", true}, {"", true}}) {
        ScopedEnvironment smart("VOKALINE_ENABLE_SMART_SPECULATIVE", value);
        const auto manager = loadedVariant("Complete");
        manager->process(chunkOf(speech1));
        EXPECT_EQ(manager->specWindowsTotal() > 0, speculative) << value;
        EXPECT_EQ(manager->accumulatedTokenIds(), (std::vector<int64_t>{31, 0, 1})) << value;
    }
}

TEST(StreamingNemotronMultilingualStream, AStatefulEncoderFailureRestoresItsState) {
    CleanEnvironment clean;
    const auto manager = loadedVariant("Stateful");
    ASSERT_NE(manager->streamArrays().encoderState, nullptr);
    manager->process(chunkOf(speech1));
    const auto afterFirst = stateValues(*manager);
    // The fixture state counts encoder runs, so 1 after one chunk.
    EXPECT_EQ(afterFirst.front(), 1);  // the state counts encoder runs

    manager->setPromptId(reservedPrompt);
    const auto marked = chunkOf({{}, {3, 2}, {}, {0}}, std::pair(3, argmaxFailureCode));
    // The argmax failure comes after the encoder already advanced its state, and the state must be
    // put back to its value after chunk 1.
    EXPECT_THROW(manager->process(marked), coreml::MLModelError);
    EXPECT_EQ(stateValues(*manager), afterFirst);
    EXPECT_EQ(manager->accumulatedTokenIds(), (std::vector<int64_t>{31, 0, 1}));

    manager->setPromptId(101);
    // The retry runs chunk 2 once, bringing the state to 2 and adding tokens 3, 2 and 0.
    manager->process(std::vector<float>{});
    EXPECT_EQ(stateValues(*manager).front(), 2);
    EXPECT_EQ(manager->accumulatedTokenIds(), (std::vector<int64_t>{31, 0, 1, 3, 2, 0}));
}

TEST(StreamingNemotronMultilingualStream, AFailedPrefetchLetsTheCurrentChunkComplete) {
    CleanEnvironment clean;
    const auto manager = loadedVariant("ArgmaxBatched");
    CallbackRecorder recorder;
    manager->setPartialCallback(recorder.callback());
    platform::ScopedSystemLogRecorder log;
    manager->setPromptId(reservedPrompt);  // arms the encoder's failure on the second chunk
    // Chunk 2's encoder failure first hits while it is prefetched during chunk 1. Chunk 1 still
    // completes and reports its text; then chunk 2's own encoder run throws.
    const auto audio = joined({chunkOf(speech1), chunkOf({{}, {3}}, std::pair(0, encoderFailureCode))});
    EXPECT_THROW(manager->process(audio), coreml::MLModelError);  // the second chunk's own run fails too
    EXPECT_EQ(manager->processedChunks(), 1);
    EXPECT_EQ(manager->absoluteFrameBase(), 14);
    EXPECT_EQ(recorder.taken(), (std::vector<std::string>{"hello world"}));
    bool warned = false;
    for (const auto& line : log->messages("NemotronMultilingualStreaming"))
        warned = warned || (line.starts_with("Prefetch of the next chunk failed (") &&
                            line.ends_with("); it will be encoded in its own run"));
    EXPECT_TRUE(warned);

    manager->setPromptId(101);
    // The retry encodes chunk 2 successfully, adding token 3 and a third cache run.
    manager->process(std::vector<float>{});
    EXPECT_EQ(manager->accumulatedTokenIds(), (std::vector<int64_t>{31, 0, 1, 3}));
    EXPECT_EQ(manager->streamArrays().cacheLen->value(0), 3);
}

TEST(StreamingNemotronMultilingualStream, SpeculativeWindowsOfEightAndTheirRows) {
    CleanEnvironment clean;
    const fs::path complete = nemotronMultilingualVariants / "Complete";
    const auto model = [&](const fs::path& bundle) { return coreml::MLModel::load(bundle, {}); };
    auto shared = Manager::preloadShared(complete);
    const auto run = [&](const std::string& batched, const std::vector<Chain>& frames) {
        // Swaps in a batched joint fixture before each consumer loads, so K comes from that
        // model's window width read back from the reusable buffer's second dimension.
        shared.jointNoEncProjBatched = model(nemotronMultilingualFixtures / "DecodeModels" / (batched + ".mlmodelc"));
        Manager manager;
        manager.loadFromShared(shared);
        const uint64_t decoder = predictionCount(shared.decoder);
        manager.process(chunkOf(frames));
        return std::tuple(manager.accumulatedTokenIds(), manager.specWindowsTotal(), manager.specWindowsAllBlank(),
                          predictionCount(shared.decoder) - decoder,
                          manager.buffers().encProjBatchReusable->shape()[1]);
    };
    // K 8: 14 blank frames are two windows (8 and 6), one decoder run each.
    const auto [noTokens, windows, blankWindows, decoderRuns, k] = run("BatchedK8", {});
    EXPECT_TRUE(noTokens.empty());
    EXPECT_EQ(windows, 2);
    EXPECT_EQ(blankWindows, 2);
    EXPECT_EQ(decoderRuns, 2u);
    EXPECT_EQ(k, 8);
    // Float16 logits give Float32's tokens; a hit in a window's last row drains it and moves on.
    const std::vector<Chain> frames = {{}, {}, {}, {5, 6}, {}, {}, {}, {7}, {}, {}, {}, {}, {}, {8}};
    const auto expected = std::get<0>(run("BatchedK8", frames));
    EXPECT_EQ(expected, (std::vector<int64_t>{5, 6, 7, 8}));
    EXPECT_EQ(std::get<0>(run("BatchedFloat16", frames)), expected);
    // A row of NaN scores is blank.
    const auto [nanTokens, nanWindows, nanBlank, nanRuns, nanK] = run("BatchedNaNRows", {{39}});
    EXPECT_TRUE(nanTokens.empty());
    EXPECT_EQ(nanBlank, nanWindows);
}

}  // namespace

namespace {

// Runs as its own CTest cases with VOKALINE_VAD_RMS_THRESHOLD=0.01 and a
// hangover of 1 or 2, since the gate reads them once per process.
TEST(StreamingNemotronMultilingualGate, QuietChunksAfterTheHangoverAreSkipped) {
    // The gate values are cached per process, so this test only runs where CTest set them, and
    // asserts the expected threshold and a hangover of 1 or 2.
    const char* threshold = std::getenv("VOKALINE_VAD_RMS_THRESHOLD");
    const char* hangoverText = std::getenv("VOKALINE_VAD_HANGOVER_CHUNKS");
    if (!threshold || !hangoverText) GTEST_SKIP() << "run with the gate variables set";
    ASSERT_EQ(Manager::vadRmsThreshold(), 0.01f);
    const int64_t hangover = Manager::vadHangoverChunks();
    ASSERT_TRUE(hangover == 1 || hangover == 2);
    CleanEnvironment clean;
    const auto manager = loadedVariant("ArgmaxBatched");
    CallbackRecorder recorder;
    manager->setPartialCallback(recorder.callback());
    const auto loud = chunkOf(speech1);
    const std::vector<float> quiet(chunkSamples, 0.0f);

    // Loud, quiet, quiet, quiet, loud, one chunk a call.
    manager->process(loud);
    const int64_t cacheRunsAfterLoud = static_cast<int64_t>(manager->streamArrays().cacheLen->value(0));
    manager->process(quiet);
    // The first hangover − 1 quiet chunks still run. With hangover 1 every quiet chunk is skipped;
    // with 2 the first runs, and 3 quiet chunks give 3 or 2 skips.
    EXPECT_EQ(manager->vadSkipCount(), hangover == 1 ? 1 : 0);
    manager->process(quiet);
    manager->process(quiet);
    const int64_t skipped = hangover == 1 ? 3 : 2;
    EXPECT_EQ(manager->vadSkipCount(), skipped);
    // Skipped chunks still advance the frame base by 14, but do not advance the encoder cache
    // length.
    EXPECT_EQ(manager->absoluteFrameBase(), 4 * 14);
    EXPECT_EQ(manager->streamArrays().cacheLen->value(0), cacheRunsAfterLoud + 3 - skipped);
    // Only the first loud chunk produced text, so the callback fired once.
    EXPECT_EQ(recorder.taken().size(), 1u);
    manager->process(loud);
    EXPECT_EQ(manager->chunkCount(), 5);
    EXPECT_EQ(manager->processedChunks(), 5 - skipped);
    EXPECT_EQ(manager->absoluteFrameBase(), 5 * 14);

    // The run of quiet chunks survives a reset: after hangover - 1 of them the next is skipped at once.
    for (int64_t i = 0; i < hangover - 1; ++i) manager->process(quiet);
    manager->reset();
    const int64_t before = manager->vadSkipCount();
    manager->process(quiet);
    EXPECT_EQ(manager->vadSkipCount(), before + 1);
    EXPECT_EQ(manager->processedChunks(), 0);
    EXPECT_EQ(manager->absoluteFrameBase(), 14);
}

}  // namespace

namespace {

TEST(StreamingNemotronMultilingualStream, AnHourInTenMillisecondPiecesKeepsTheBufferBounded) {
    CleanEnvironment clean;
    const auto manager = loadedVariant("ArgmaxBatched");
    const auto speech = chunkOf(speech1);
    constexpr size_t piece = 160;
    constexpr int64_t hourOfPieces = 3600 * 100;
    int64_t largest = 0;
    for (int64_t i = 0; i < hourOfPieces; ++i) {
        // 17,920 / 160 = 112 pieces per chunk, so the cycling offset rebuilds the speech chunk
        // exactly each time.
        const size_t offset = static_cast<size_t>(i) * piece % chunkSamples;
        manager->process(std::span(speech.data() + offset, piece));
        largest = std::max(largest, manager->bufferedSampleCount());
    }
    // Compaction must keep the buffer under 17 chunks plus one piece, however many samples arrive
    // over the hour.
    EXPECT_LE(largest, 17 * chunkSamples + static_cast<int64_t>(piece));
    // 360,000 pieces × 160 = 57,600,000 samples; divided by 17,920 that is 3,214 full chunks, with
    // the remainder left buffered.
    const int64_t chunks = hourOfPieces * static_cast<int64_t>(piece) / chunkSamples;
    EXPECT_EQ(manager->processedChunks(), chunks);
    // Compaction changed no chunk: every one decoded the same three tokens.
    EXPECT_EQ(static_cast<int64_t>(manager->accumulatedTokenIds().size()), 3 * chunks);

    // The lifetime statistics go on growing across a reset and a second load.
    const int64_t counted = manager->chunkCount();
    const uint64_t decoding = manager->decNanos();
    manager->reset();
    manager->loadModels(nemotronMultilingualVariants / "ArgmaxBatched");
    manager->process(speech);
    // chunkCount and decNanos are lifetime totals that survive reset and a second loadModels,
    // while processedChunks restarts at 1.
    EXPECT_EQ(manager->chunkCount(), counted + 1);
    EXPECT_GT(manager->decNanos(), decoding);
    EXPECT_EQ(manager->processedChunks(), 1);
}

}  // namespace

namespace {

TEST(StreamingNemotronMultilingualStream, SeedingProblemsAreLoggedNeverThrown) {
    CleanEnvironment clean;
    auto shared = Manager::preloadShared(nemotronMultilingualVariants / "Complete");
    const auto decodeModel = [&](const std::string& name) {
        return coreml::MLModel::load(nemotronMultilingualFixtures / "DecodeModels" / (name + ".mlmodelc"), {});
    };
    {
        // In mid-stream the tag is fed on top of the state reached.
        Manager manager;
        manager.loadFromShared(shared);
        manager.process(chunkOf(speech1));
        // Seeding mid-stream runs the decoder on top of the state reached, so the fixture h value
        // rises by one. setLanguage after setForcedPrefix also seeds.
        const double reached = manager.streamArrays().hState->value(0);
        manager.setForcedPrefix(true);
        manager.setLanguage("fr");
        EXPECT_EQ(manager.lastToken(), 31);
        EXPECT_EQ(manager.streamArrays().hState->value(0), reached + 1);
    }
    {
        // A decoder without "h_out": a warning, nothing changed.
        shared.decoder = decodeModel("DecoderWithoutHOut");
        Manager manager;
        manager.loadFromShared(shared);
        platform::ScopedSystemLogRecorder log;
        manager.setLanguage("fr");
        manager.setForcedPrefix(true);
        EXPECT_TRUE(log->contains(platform::SystemLogType::error,
                                  "Forced prefix: decoder did not return h_out/c_out; skipping"));
        EXPECT_EQ(manager.lastToken(), multilingualBlank);
    }
    // A decoder whose prediction fails: the error line from each caller, never an exception.
    shared.decoder = decodeModel("JointTies");
    Manager manager;
    manager.loadFromShared(shared);
    platform::ScopedSystemLogRecorder log;
    manager.setForcedPrefix(true);
    manager.setLanguage("fr");
    manager.reset();
    size_t failures = 0;
    for (const auto& line : log->messages("NemotronMultilingualStreaming"))
        failures += line.starts_with("Forced prefix seeding failed: ") ? 1 : 0;
    EXPECT_EQ(failures, 2u);  // setLanguage and reset; setForcedPrefix had no language yet
    EXPECT_EQ(manager.lastToken(), multilingualBlank);
}

}  // namespace
