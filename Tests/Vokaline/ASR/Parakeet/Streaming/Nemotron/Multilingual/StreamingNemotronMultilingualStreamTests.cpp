#include "MultilingualTestSupport.h"
#include "Platform/Log/RecordingSystemLog.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "Vokaline/Shared/MLModelConfigurationUtils.h"

#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::failureOf;
using lorvane::testing::ScopedEnvironment;
using Manager = StreamingNemotronMultilingualAsrManager;
namespace fs = std::filesystem;

namespace {

const fs::path root = fs::path(VOKALINE_STREAMING_MODELS_DIR) / "NemotronMultilingual";
const fs::path variants = root / "Variants";
constexpr int64_t chunkSamples = 17920;
constexpr int blank = 40;
constexpr int reservedPrompt = 66;

using Chain = std::vector<int>;

// One chunk of audio whose encoder frame t scripts `frames[t]`: sample 1280t holds the chain's length and the
// next samples its tokens; `failing` marks frame t for the decode model with that code (armed by the reserved prompt).
std::vector<float> chunkOf(const std::vector<Chain>& frames, std::optional<std::pair<int64_t, int>> failing = {}) {
    std::vector<float> samples(chunkSamples, 0.0f);
    for (size_t t = 0; t < frames.size(); ++t) {
        samples[t * 1280] = static_cast<float>(frames[t].size());
        for (size_t i = 0; i < frames[t].size(); ++i) samples[t * 1280 + 1 + i] = static_cast<float>(frames[t][i]);
    }
    if (failing) samples[static_cast<size_t>(failing->first) * 1280 + 14] = static_cast<float>(failing->second);
    return samples;
}

std::vector<float> joined(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Clears the switches a test does not set.
struct CleanEnvironment {
    ScopedEnvironment smart{"VOKALINE_ENABLE_SMART_SPECULATIVE", std::nullopt};
    ScopedEnvironment triple{"VOKALINE_DISABLE_TRIPLE_STAGE", std::nullopt};
    ScopedEnvironment prealloc{"VOKALINE_DISABLE_TOKEN_PREALLOC", std::nullopt};
};

std::unique_ptr<Manager> loaded(const std::string& variant) {
    auto manager = std::make_unique<Manager>();
    manager->loadModels(variants / variant);
    return manager;
}

uint64_t count(const Manager::ModelPointer& model) { return model ? model->predictionCount() : 0; }

// Thread-safe record of the partial callback's texts.
struct CallbackRecorder {
    std::mutex mutex;
    std::vector<std::string> texts;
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
const std::vector<Chain> speech2 = {{}, {3}, {}, {}, {0, 1}};

TEST(StreamingNemotronMultilingualStream, ChunksRunAsTheyCompleteAndFinishFlushesTheRest) {
    CleanEnvironment clean;
    const auto manager = loaded("Complete");
    CallbackRecorder recorder;
    manager->setPartialCallback(recorder.callback());
    const auto first = chunkOf(speech1);

    // 17,919 samples run nothing; finish pads them into one chunk, whose frame base counts 14 real frames.
    EXPECT_EQ(manager->process(std::span(first.data(), chunkSamples - 1)), "");
    EXPECT_EQ(manager->processedChunks(), 0);
    EXPECT_EQ(manager->finish(), "hello world");
    EXPECT_EQ(manager->processedChunks(), 1);
    EXPECT_EQ(manager->absoluteFrameBase(), 14);
    EXPECT_EQ(manager->detectedLanguage(), "fr");
    EXPECT_EQ(recorder.taken(), (std::vector<std::string>{"hello world"}));
    const auto stats = manager->lastDecodeStats();
    EXPECT_EQ(stats.tokenCount, 3);  // the tag counts
    EXPECT_EQ(stats.detectedLanguage, "fr");
    EXPECT_EQ(stats.processedChunks, 1);
    EXPECT_TRUE(manager->getTokenTimings().empty());
    const auto timings = manager->lastFinishTokenTimings();
    ASSERT_EQ(timings.size(), 2u);
    EXPECT_EQ(timings[1].startTime, 2 * 0.08);

    // A second finish closes an empty utterance.
    const auto [text, none] = manager->finishWithTokenTimings();
    EXPECT_EQ(text, "");
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(manager->lastDecodeStats().tokenCount, 0);
    EXPECT_EQ(manager->lastDecodeStats().processedChunks, 1);

    // 17,920 samples run at once; the next utterance's times go on from the stream time reached.
    const auto second = chunkOf(speech2);
    manager->process(second);
    EXPECT_EQ(manager->processedChunks(), 2);
    EXPECT_EQ(manager->getPartialTranscript(), "bonjour hello world");
    EXPECT_EQ(manager->getTokenTimings().front().startTime, (14 + 1) * 0.08);
    EXPECT_EQ(manager->finish(), "bonjour hello world");
    EXPECT_EQ(manager->processedChunks(), 2);

    // A padded chunk of 100 real samples counts one frame.
    manager->process(std::vector<float>(100, 0.0f));
    manager->finish();
    EXPECT_EQ(manager->absoluteFrameBase(), 14 + 14 + 1);
}

TEST(StreamingNemotronMultilingualStream, FinishRunsEveryPendingChunk) {
    CleanEnvironment clean;
    const auto manager = loaded("Complete");
    const auto audio = joined({chunkOf(speech1), chunkOf(speech2), std::vector<float>(chunkSamples / 2, 0.0f)});
    platform::PCMBuffer buffer =
        *platform::PCMBuffer::make({16000, 1, platform::SampleType::float32, false}, audio.size());
    buffer.setFrameLength(audio.size());
    std::copy(audio.begin(), audio.end(), buffer.floatChannelData(0));
    manager->appendAudio(buffer);
    EXPECT_EQ(manager->processedChunks(), 0);
    EXPECT_EQ(manager->finish(), "hello world bonjour hello world");
    EXPECT_EQ(manager->processedChunks(), 3);
    EXPECT_EQ(manager->absoluteFrameBase(), 14 + 14 + 7);
    EXPECT_EQ(manager->bufferedSampleCount(), 0);
}

TEST(StreamingNemotronMultilingualStream, NotReadyRefusesWithoutKeepingTheSamples) {
    CleanEnvironment clean;
    Manager manager;
    const auto audio = chunkOf(speech1);
    for (const auto& run :
         std::vector<std::function<void()>>{[&] { manager.process(audio); }, [&] { manager.finish(); }})
        EXPECT_EQ(failureOf(run), ASRError::notInitialized().what());
    EXPECT_EQ(manager.bufferedSampleCount(), 0);

    manager.loadModels(variants / "Complete");
    manager.process(std::vector<float>{});
    EXPECT_EQ(manager.processedChunks(), 0);

    platform::ScopedSystemLogRecorder log;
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
    auto shared = Manager::preloadShared(variants / "MergedOnly");
    shared.tokenizer = nullptr;
    Manager noVocabulary;
    noVocabulary.loadFromShared(shared);
    EXPECT_EQ(failureOf([&] { noVocabulary.process(audio); }), ASRError::notInitialized().what());
    EXPECT_EQ(noVocabulary.bufferedSampleCount(), chunkSamples);
}

TEST(StreamingNemotronMultilingualStream, TidyingTheFinalText) {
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
    const auto manager = loaded("Complete");
    manager->process(chunkOf(speech1));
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
    const auto manager = loaded("Complete");
    manager->process(chunkOf(speech1));
    platform::ScopedSystemLogRecorder log;
    manager->setLanguage("fr");
    manager->setForcedPrefix(true);
    manager->reset();
    EXPECT_EQ(manager->lastToken(), 31);
    EXPECT_EQ(manager->detectedLanguage(), "fr");
    EXPECT_EQ(manager->accumulatedTokenIds(), std::vector<int64_t>{});
    EXPECT_EQ(manager->processedChunks(), 0);
    const auto stream = manager->streamArrays();
    EXPECT_EQ(stream.hState->value(0), 1);  // one decoder run on zero state
    EXPECT_EQ(stream.cState->value(0), 31);
    EXPECT_TRUE(log->contains("Forced prefix: seeded decoder with lang-tag token id 31 for fr"));

    manager->setLanguage("it");
    manager->reset();
    EXPECT_EQ(manager->lastToken(), blank);
    EXPECT_TRUE(log->contains("Forced prefix: no lang-tag token for it; skipping seed"));

    // Only fused models: nothing to seed, silently.
    const auto fused = loaded("MergedOnly");
    fused->setLanguage("fr");
    fused->setForcedPrefix(true);
    fused->reset();
    EXPECT_EQ(fused->lastToken(), blank);
}

TEST(StreamingNemotronMultilingualStream, PrefetchedChunksDecodeAsChunksRunAlone) {
    const auto audio = joined({chunkOf(speech1), chunkOf(speech2), chunkOf(speech1)});
    const auto transcribe = [&](bool oneCall, bool prefetch) {
        CleanEnvironment clean;
        ScopedEnvironment triple("VOKALINE_DISABLE_TRIPLE_STAGE",
                                 prefetch ? std::nullopt : std::optional<std::string>(""));
        const auto manager = loaded("ArgmaxBatched");
        const uint64_t before = count(manager->models().encoder);
        if (oneCall) {
            manager->process(audio);
        } else {
            for (size_t i = 0; i < 3; ++i) manager->process(std::span(audio.data() + i * chunkSamples, chunkSamples));
        }
        EXPECT_EQ(count(manager->models().encoder) - before, 3u);
        EXPECT_EQ(manager->streamArrays().prefetchedEncoded, nullptr);
        EXPECT_EQ(manager->streamArrays().cacheLen->value(0), 4);  // three encoder runs after the initial 1
        return std::pair(manager->accumulatedTokenIds(), manager->accumulatedTokenTimings());
    };
    const auto prefetched = transcribe(true, true);
    EXPECT_EQ(prefetched.first, (std::vector<int64_t>{31, 0, 1, 3, 0, 1, 31, 0, 1}));
    EXPECT_EQ(transcribe(true, false), prefetched);
    EXPECT_EQ(transcribe(false, true), prefetched);
}

TEST(StreamingNemotronMultilingualStream, AFailedChunkLeavesTheStreamAsBeforeIt) {
    CleanEnvironment clean;
    // The reference: the same audio, never failing.
    const auto audio = joined({chunkOf(speech1), chunkOf({{}, {3, 2}, {}, {0}}, std::pair(3, 2)), chunkOf(speech2)});
    const auto reference = loaded("ArgmaxBatched");
    reference->process(audio);

    const auto manager = loaded("ArgmaxBatched");
    manager->setPromptId(reservedPrompt);  // arms the failure on chunk 2, frame 3, after its tokens 3 and 2
    EXPECT_THROW(manager->process(audio), coreml::MLModelError);
    EXPECT_EQ(manager->processedChunks(), 1);
    EXPECT_EQ(manager->accumulatedTokenIds(), (std::vector<int64_t>{31, 0, 1}));
    EXPECT_EQ(manager->accumulatedTokenTimings().size(), 2u);
    EXPECT_EQ(manager->streamArrays().cacheLen->value(0), 2);  // as after chunk 1: chunk 2 was prefetched, then undone
    EXPECT_EQ(manager->streamArrays().prefetchedEncoded, nullptr);
    EXPECT_EQ(manager->absoluteFrameBase(), 14);

    manager->setPromptId(101);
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
        ScopedEnvironment setting("VOKALINE_ENABLE_SMART_SPECULATIVE",
                                  smart ? std::optional<std::string>(smart) : std::nullopt);
        const auto manager = loaded("Complete");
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
    const auto manager = loaded("Complete");
    const auto models = manager->models();
    const uint64_t decoder = count(models.decoder);
    const uint64_t batched = count(models.jointNoEncProjBatched);
    manager->process(chunkOf({}));
    EXPECT_EQ(count(models.decoder) - decoder, 4u);
    EXPECT_EQ(count(models.jointNoEncProjBatched) - batched, 4u);
    EXPECT_EQ(manager->specWindowsTotal(), 4);
    EXPECT_EQ(manager->specWindowsAllBlank(), 4);
    EXPECT_TRUE(manager->accumulatedTokenIds().empty());
}

TEST(StreamingNemotronMultilingualStream, ConsumersOfOneRecordStreamOnTwoThreads) {
    CleanEnvironment clean;
    const auto shared = Manager::preloadShared(variants / "Complete");
    const auto first = joined({chunkOf(speech1), chunkOf(speech2)});
    const auto second = joined({chunkOf(speech2), chunkOf(speech1), chunkOf(speech2)});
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
