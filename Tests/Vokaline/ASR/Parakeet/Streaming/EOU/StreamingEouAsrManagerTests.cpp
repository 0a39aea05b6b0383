/*
 * Tests StreamingEouAsrManager end to end on model folders found under
 * VOKALINE_STREAMING_MODELS_DIR, arranged by scenario and chunk size. Each manager gets an
 * injected environment reader, so the choice of fused decoder never depends on the real
 * environment. Audio enters through appendAudio or process; processBufferedAudio runs only
 * complete chunks and leaves the overlap pending. Decoded tokens feed timestamps, raw pieces, a
 * running transcript and an end-of-utterance confirmation that waits for the debounce. The tests
 * also cover finish and reset, checks on injected silence, a failed chunk that commits nothing,
 * model loading and fused-path selection, the debug feature dump, and download with a cache behind
 * a test hub.
 */
#include "Platform/Audio/PCMBuffer.h"
#include "Platform/CoreML/MLModel.h"
#include "Platform/Files/FileContents.h"
#include "Platform/JSON/JsonReader.h"
#include "TestPaths.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.h"
#include "Vokaline/ASR/Parakeet/Streaming/EOU/StreamingModels.h"
#include "Vokaline/ASR/Parakeet/Tokenizer.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/Hub/HubTestSupport.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::ScopedEnvironment;
using lorvane::testing::TemporaryFolder;
using vokaline::testing::valuesOf;
namespace fs = std::filesystem;

namespace {

fs::path eouFolder(const std::string& scenario, const std::string& size = "160ms") {
    return fs::path(VOKALINE_STREAMING_MODELS_DIR) / "EOU" / scenario / size;
}

// Answers only VOKALINE_EOU_FUSED, with fused as its value; every other name reads as unset.
StreamingEouAsrManager::EnvironmentReader environmentWith(std::optional<std::string> fused) {
    return [fused](const std::string& name) {
        return name == "VOKALINE_EOU_FUSED" ? fused : std::optional<std::string>();
    };
}

// debounce is in milliseconds, as the constructor's log line shows. Models load from the
// subdirectory that the chunk size's figures name.
std::unique_ptr<StreamingEouAsrManager> recognizer(const std::string& scenario = "words",
                                                   StreamingChunkSize size = StreamingChunkSize::ms160,
                                                   int64_t debounce = 1280, bool debug = false) {
    auto manager = std::make_unique<StreamingEouAsrManager>(coreml::MLModelConfiguration{}, size, debounce, debug,
                                                            environmentWith(std::nullopt));
    manager->loadModelsFrom(eouFolder(scenario, figures(size).modelSubdirectory));
    return manager;
}

// 16 kHz mono float32 samples of a low-amplitude sine wave.
platform::PCMBuffer eouSamples(size_t count) {
    platform::PCMBuffer buffer = *platform::PCMBuffer::make({16000, 1, platform::SampleType::float32, false}, count);
    buffer.setFrameLength(static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) buffer.floatChannelData(0)[i] = 0.1f * std::sin(0.01f * static_cast<float>(i));
    return buffer;
}

// The audio of `chunks` more ms160 chunks: the first needs 2560 samples, each further one 1280.
size_t ms160Samples(int chunks, bool first = true) {
    // For example, ms160Samples(3) is 2560 + 2 * 1280 = 5120 samples, and ms160Samples(3, false)
    // is 3 * 1280 = 3840.
    return chunks == 0 ? 0 : static_cast<size_t>((first ? 2560 : 1280) + (chunks - 1) * 1280);
}

TEST(StreamingEouAsrManager, ChunkSizesCarryTheirFigures) {
    platform::ScopedSystemLogRecorder log;
    struct Case {
        StreamingChunkSize size;
        std::vector<int64_t> figures;  // chunk, shift, duration, mel, valid, pre-cache, frame ms
        std::string name;
    };
    const std::vector<Case> cases = {
        {StreamingChunkSize::ms160, {2560, 1280, 160, 17, 2, 16, 40}, "Parakeet EOU 120M (160ms)"},
        {StreamingChunkSize::ms320, {10080, 5120, 630, 64, 4, 9, 80}, "Parakeet EOU 120M (630ms)"},
        {StreamingChunkSize::ms1280, {20480, 20480, 1280, 129, 16, 16, 80}, "Parakeet EOU 120M (1280ms)"},
    };
    for (const auto& c : cases) {
        const auto& f = figures(c.size);
        EXPECT_EQ(std::vector<int64_t>({f.chunkSamples, f.shiftSamples, f.durationMs, f.melFrames, f.validOutputLen,
                                        f.preCacheSize, frameDurationMs(c.size)}),
                  c.figures);
        EXPECT_EQ(repo::subPath(repoFor(c.size)), std::string(f.modelSubdirectory));
        // Constructing the manager writes the initialization log line checked just below.
        EXPECT_EQ(StreamingEouAsrManager({}, c.size, 1280, false).displayName(), c.name);
    }
    EXPECT_TRUE(log->contains("Initialized with chunk size: 160ms, EOU debounce: 1280ms"));

    StreamingEouAsrManager engine;
    // A default manager, held through its base, must also offer each provider interface.
    StreamingAsrManager& held = engine;
    EXPECT_NE(dynamic_cast<StreamingAsrTokenTimestampProvider*>(&held), nullptr);
    EXPECT_NE(dynamic_cast<StreamingAsrRawTokenProvider*>(&held), nullptr);
    EXPECT_NE(dynamic_cast<StreamingAsrEouProvider*>(&held), nullptr);
}

TEST(StreamingEouAsrManager, CompleteChunksRunAndTheOverlapStaysPending) {
    auto small = recognizer();
    // One sample short of the 2560-sample chunk, so nothing runs and all samples stay pending.
    small->appendAudio(eouSamples(2559));
    small->processBufferedAudio();
    EXPECT_EQ(small->processedChunks(), 0);
    EXPECT_EQ(small->pendingSampleCount(), 2559u);
    small->appendAudio(eouSamples(1));
    small->processBufferedAudio();
    EXPECT_EQ(small->processedChunks(), 1);
    // The chunk advances by its 1280-sample shift, so the other 1280 samples stay as overlap for
    // the next chunk.
    EXPECT_EQ(small->pendingSampleCount(), 1280u);

    // 64 mel frames a chunk, advancing by 5120 samples.
    auto middle = recognizer("words", StreamingChunkSize::ms320);
    middle->appendAudio(eouSamples(10080));
    middle->processBufferedAudio();
    EXPECT_EQ(middle->processedChunks(), 1);
    // 10080 - 5120 = 4960 samples stay pending.
    EXPECT_EQ(middle->pendingSampleCount(), 4960u);

    auto large = recognizer("words", StreamingChunkSize::ms1280);
    large->appendAudio(eouSamples(40960));
    large->processBufferedAudio();
    EXPECT_EQ(large->processedChunks(), 2);
    // Chunk and shift are both 20480 samples here, so 40960 samples run as exactly two chunks with
    // nothing left over.
    EXPECT_EQ(large->pendingSampleCount(), 0u);
    EXPECT_EQ(large->totalSamplesProcessed(), 40960);
    // In these folders, channelLen equals the number of chunks run.
    EXPECT_EQ(valuesOf(*large->encoderCaches().channelLen), std::vector<float>{2});
}

TEST(StreamingEouAsrManager, TokensGetTimesPiecesAndTheRunningTranscript) {
    auto engine = recognizer();
    std::vector<std::string> partials;
    engine->setPartialTranscriptCallback([&](std::string text) { partials.push_back(std::move(text)); });
    // Chunk by chunk, so every callback can be placed.
    std::vector<size_t> calledAfter;
    for (int chunk = 0; chunk < 8; ++chunk) {
        EXPECT_EQ(engine->process(eouSamples(ms160Samples(1, chunk == 0))), "");
        // resize only fills the new entries, so each callback fired during this chunk is recorded
        // with the chunk's index.
        calledAfter.resize(partials.size(), static_cast<size_t>(chunk));
    }
    EXPECT_EQ(calledAfter, (std::vector<size_t>{3, 5, 6}));
    EXPECT_EQ(partials, (std::vector<std::string>{"hello world", "hello world", "hello world trap"}));
    EXPECT_EQ(engine->getPartialTranscript(), "hello world trap");
    // Chunk 3 (frames 6, 7 at 40 ms), chunk 5 frame 0, chunk 6 frame 1; the extra frame never decodes.
    EXPECT_EQ(engine->getTokenTimestampsMs(), (std::vector<int64_t>{240, 280, 400, 520}));
    // Token 99 appears in the raw pieces as <id:99> but adds nothing to the transcript.
    EXPECT_EQ(engine->getRawTokenStrings(),
              (std::vector<std::string>{"\u2581hello", "\u2581world", "<id:99>", "\u2581trap"}));
    EXPECT_TRUE(engine->getEouTimestampsMs().empty());
    EXPECT_FALSE(engine->eouDetected());
}

TEST(StreamingEouAsrManager, EndOfUtteranceIsConfirmedAfterTheDebounce) {
    struct Case {
        const char* scenario;
        int64_t debounce;
        int confirmingChunk;
    };
    // A word with the end of utterance (chunk 5) or a chunk without it (chunk 9) restarts the wait.
    for (const auto& c : {Case{"eouRun", 1280, 16}, Case{"eouBroken", 1280, 26}, Case{"eouRun", 0, 0}}) {
        SCOPED_TRACE(std::string(c.scenario) + " " + std::to_string(c.debounce));
        platform::ScopedSystemLogRecorder log;
        auto engine = recognizer(c.scenario, StreamingChunkSize::ms160, c.debounce);
        std::vector<int> confirmedAt;
        int chunk = 0;
        // chunk is captured by reference, so each confirmation records the loop index at the
        // moment the callback fired.
        engine->setEouCallback([&](std::string text) {
            EXPECT_EQ(text, c.scenario == std::string("eouBroken") ? "again" : "");
            confirmedAt.push_back(chunk);
        });
        for (; chunk < 32; ++chunk) engine->process(eouSamples(ms160Samples(1, chunk == 0)));
        EXPECT_EQ(confirmedAt, std::vector<int>{c.confirmingChunk});
        EXPECT_TRUE(engine->eouDetected());
        // The timestamp is the end of the confirming chunk; for chunk 16 that is (16 + 1) * 80 =
        // 1360 ms.
        EXPECT_EQ(engine->getEouTimestampsMs(), std::vector<int64_t>{(c.confirmingChunk + 1) * 80});
        EXPECT_TRUE(log->contains("EOU confirmed at chunk " + std::to_string(c.confirmingChunk) + " after " +
                                  std::to_string(c.debounce) + "ms silence"));

        // After a reset the stream starts over, and so does the wait.
        engine->reset();
        EXPECT_FALSE(engine->eouDetected());
        // The chunk count restarts after reset, so confirmation comes at the same chunk. The
        // timestamps list restarts too and still holds a single entry.
        for (chunk = 0; chunk <= c.confirmingChunk; ++chunk) engine->process(eouSamples(ms160Samples(1, chunk == 0)));
        EXPECT_EQ(confirmedAt.size(), 2u);
        EXPECT_EQ(engine->getEouTimestampsMs(), std::vector<int64_t>{(c.confirmingChunk + 1) * 80});
    }
}

TEST(StreamingEouAsrManager, FinishRunsEveryPendingChunkAndPadsTheRest) {
    auto engine = recognizer();
    // Seven chunks appended, none processed: all seven run, then the padded rest.
    engine->appendAudio(eouSamples(ms160Samples(7)));
    EXPECT_EQ(engine->finish(), "hello world trap");
    EXPECT_EQ(engine->processedChunks(), 8);
    EXPECT_EQ(engine->pendingSampleCount(), 0u);
    // finish returns the transcript and then clears the transcript, timestamps and pieces.
    EXPECT_EQ(engine->getPartialTranscript(), "");
    EXPECT_TRUE(engine->getTokenTimestampsMs().empty());
    EXPECT_TRUE(engine->getRawTokenStrings().empty());
    // Time continues after finish: the counters and caches are kept.
    EXPECT_EQ(engine->totalSamplesProcessed(), 8 * 1280);
    EXPECT_EQ(valuesOf(*engine->encoderCaches().channelLen), std::vector<float>{8});

    engine->reset();
    engine->appendAudio(eouSamples(100));
    // 100 samples, short of a chunk, are padded into one chunk and produce no text.
    EXPECT_EQ(engine->finish(), "");
    EXPECT_EQ(engine->processedChunks(), 1);
    EXPECT_EQ(engine->pendingSampleCount(), 0u);

    StreamingEouAsrManager unloaded;
    // finish on a manager without models returns an empty string instead of throwing.
    EXPECT_EQ(unloaded.finish(), "");
}

// The recognizer's visible state, to compare a failed chunk with none.
struct Snapshot {
    int64_t chunks;
    size_t pending;
    std::vector<int64_t> times;
    std::vector<std::string> pieces;
    std::vector<std::vector<float>> caches;
    bool operator==(const Snapshot&) const = default;
};

// The chunk count, pending audio, timestamps, pieces and all four encoder caches, so a failed
// chunk can be compared value by value with one that never ran.
Snapshot snapshotOf(const StreamingEouAsrManager& engine) {
    const auto caches = engine.encoderCaches();
    return {
        engine.processedChunks(),
        engine.pendingSampleCount(),
        engine.getTokenTimestampsMs(),
        engine.getRawTokenStrings(),
        {valuesOf(*caches.preCache), valuesOf(*caches.channel), valuesOf(*caches.time), valuesOf(*caches.channelLen)}};
}

TEST(StreamingEouAsrManager, AFailedChunkCommitsNothingAndStaysPending) {
    auto missing = recognizer("noEncoded");
    missing->appendAudio(eouSamples(2560));
    const Snapshot before = snapshotOf(*missing);
    try {
        missing->processBufferedAudio();
        ADD_FAILURE() << "no error";
    } catch (const ASRError& error) {
        EXPECT_STREQ(error.what(), "ASR processing failed: Missing encoder output");
    }
    // The failed chunk changed nothing, and its audio is still pending.
    EXPECT_EQ(snapshotOf(*missing), before);

    // The trap joint fails in chunk 6 after 77 was emitted; chunks 0-5 are kept, chunk 6 stays pending.
    auto trapped = recognizer("trap");
    trapped->appendAudio(eouSamples(ms160Samples(8)));
    EXPECT_THROW(trapped->processBufferedAudio(), coreml::MLModelError);
    auto reference = recognizer("words");
    reference->appendAudio(eouSamples(ms160Samples(6)));
    reference->processBufferedAudio();
    // 8960 - 6 * 1280 leaves 1280 pending; adding 2560 gives the same 3840 pending as the trapped
    // manager.
    reference->appendAudio(eouSamples(ms160Samples(2, false)));
    EXPECT_EQ(snapshotOf(*trapped), snapshotOf(*reference));
    EXPECT_EQ(trapped->getPartialTranscript(), reference->getPartialTranscript());
    // Nothing of the failed chunk was kept: the same chunk fails the same way again.
    EXPECT_THROW(trapped->processBufferedAudio(), coreml::MLModelError);
    EXPECT_EQ(snapshotOf(*trapped), snapshotOf(*reference));
}

TEST(StreamingEouAsrManager, ModelsAreNeededAndSilenceIsChecked) {
    auto engine = recognizer();
    // cleanup unloads the models, so the next chunk has nothing to run.
    engine->cleanup();
    engine->appendAudio(eouSamples(2560));
    try {
        engine->processBufferedAudio();
        ADD_FAILURE() << "no error";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::notInitialized);
    }
    // The refused chunk's audio stays pending.
    EXPECT_EQ(engine->pendingSampleCount(), 2560u);
    engine->loadModelsFrom(eouFolder("words"));  // a load starts with empty pending audio
    engine->appendAudio(eouSamples(2560));
    engine->processBufferedAudio();
    EXPECT_EQ(engine->processedChunks(), 1);

    engine->reset();
    engine->injectSilence(0.5);
    // 0.5 s at 16 kHz is 8000 samples.
    EXPECT_EQ(engine->pendingSampleCount(), 8000u);
    // Negative, NaN and infinite durations are refused, and nothing is appended.
    for (const double bad : {-1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(engine->injectSilence(bad), ASRError);
        EXPECT_EQ(engine->pendingSampleCount(), 8000u);
    }
    // A duration this large also throws, through any exception type, and leaves the pending count
    // unchanged.
    EXPECT_ANY_THROW(engine->injectSilence(1e300));
    EXPECT_EQ(engine->pendingSampleCount(), 8000u);
    try {
        engine->injectSilence(-0.25);
    } catch (const ASRError& error) {
        EXPECT_STREQ(error.what(),
                     "ASR processing failed: injectSilence: duration must be finite and not negative, got -0.25");
    }
}

// The fused decoder is used only when the variable is exactly "1" and the fused model exists.
// "true", "01", an empty value and an unset variable all keep the reference path. "1" with the
// model missing logs a warning and falls back.
TEST(StreamingEouAsrManager, TheFusedDecoderIsChosenOnlyByExactlyOne) {
    TemporaryFolder copies;
    const fs::path withoutFused = copies / "160ms";
    fs::copy(eouFolder("words"), withoutFused, fs::copy_options::recursive);
    // Removing only the fused model leaves a folder that still decodes on the reference path.
    fs::remove_all(withoutFused / "decoder_joint_decision_fused.mlmodelc");
    const std::string fusedLine = "VOKALINE_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)";
    const std::string missingLine = "VOKALINE_EOU_FUSED=1 set but decoder_joint_decision_fused.mlmodelc not found in " +
                                    withoutFused.string() + "; using reference decoder+joint path";
    struct Case {
        std::optional<std::string> value;
        fs::path folder;
        bool fused;
        bool warned;
    };
    const std::vector<Case> cases = {
        {"1", eouFolder("words"), true, false},     {"1", withoutFused, false, true},
        {"true", eouFolder("words"), false, false}, {"01", eouFolder("words"), false, false},
        {"", eouFolder("words"), false, false},     {std::nullopt, eouFolder("words"), false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("<unset>") + " " + c.folder.string());
        platform::ScopedSystemLogRecorder log;
        StreamingEouAsrManager engine({}, StreamingChunkSize::ms160, 1280, false, environmentWith(c.value));
        engine.loadModelsFrom(c.folder);
        EXPECT_EQ(log->contains(fusedLine), c.fused);
        EXPECT_EQ(log->contains(missingLine), c.warned);
        // Both paths decode alike.
        engine.appendAudio(eouSamples(ms160Samples(7)));
        engine.processBufferedAudio();
        EXPECT_EQ(engine.getPartialTranscript(), "hello world trap");
    }
}

TEST(StreamingEouAsrManager, ALoadKeepsNothingOfAnEarlierFolder) {
    TemporaryFolder copies;
    const fs::path broken = copies / "160ms";
    fs::copy(eouFolder("words"), broken, fs::copy_options::recursive);
    // Without vocab.json the load fails.
    fs::remove(broken / "vocab.json");
    StreamingEouAsrManager engine({}, StreamingChunkSize::ms160, 1280, false, environmentWith("1"));
    engine.loadModelsFrom(eouFolder("words"));
    EXPECT_THROW(engine.loadModelsFrom(broken), ASRError);
    engine.appendAudio(eouSamples(2560));
    // After the failed load the manager has no models, even though an earlier load of a good
    // folder succeeded.
    EXPECT_THROW(engine.processBufferedAudio(), ASRError);
    EXPECT_EQ(engine.getPartialTranscript(), "");
    // A load starts with empty pending audio, so the chunk's audio is appended again.
    engine.loadModelsFrom(eouFolder("words"));
    engine.appendAudio(eouSamples(2560));
    engine.processBufferedAudio();
    EXPECT_EQ(engine.processedChunks(), 1);
}

TEST(StreamingEouAsrManager, DebugFeaturesAreWrittenAsJson) {
    platform::ScopedSystemLogRecorder log;
    TemporaryFolder folder;
    auto engine = recognizer("words", StreamingChunkSize::ms160, 1280, true);
    engine->appendAudio(eouSamples(ms160Samples(2)));
    engine->processBufferedAudio();
    const fs::path file = folder / "features.json";
    engine->saveDebugFeatures(file);
    const auto document = platform::parseJson(platform::readFileContents(file));
    // Two ms160 chunks of 17 mel frames with 128 values each: 2 * 128 * 17 = 4352.
    EXPECT_EQ(document["count"], 2 * 128 * 17);
    EXPECT_EQ(document["mel_features"].size(), 2u * 128 * 17);
    EXPECT_TRUE(log->contains("Dumped 4352 features to " + file.string()));

    engine->reset();
    // reset clears the collected features, so the dump writes a count of 0.
    engine->saveDebugFeatures(file);
    EXPECT_EQ(platform::parseJson(platform::readFileContents(file))["count"], 0);

    auto quiet = recognizer();
    quiet->appendAudio(eouSamples(2560));
    quiet->processBufferedAudio();
    // A manager built without debug collects nothing, so its dump also counts 0.
    quiet->saveDebugFeatures(file);
    EXPECT_EQ(platform::parseJson(platform::readFileContents(file))["count"], 0);
}

class StreamingEouDownloadTest : public lorvane::testing::HubTest {
protected:
    // XDG_DATA_HOME points at the fixture's models folder for the whole test, so downloads land
    // inside it.
    ScopedEnvironment data{"XDG_DATA_HOME", models.path().string()};
};

TEST_F(StreamingEouDownloadTest, TheDefaultFolderNamesTheRepositoryTwice) {
    hub.addFolderFromDisk(repo::remotePath(Repo::parakeetEou160), "160ms", eouFolder("words"));
    const fs::path base = MLModelConfigurationUtils::defaultModelsDirectory() / "parakeet-eou-streaming";
    // The repository name appears twice: once as the base folder and once inside it, above the
    // 160ms subfolder.
    const fs::path folder = base / "parakeet-eou-streaming" / "160ms";
    StreamingEouAsrManager first;
    first.loadModels();
    EXPECT_TRUE(fs::exists(folder / "streaming_encoder.mlmodelc"));
    EXPECT_TRUE(logged("Downloading Parakeet EOU models to " + base.string() + "..."));
    const size_t requests = hub.requests().size();

    StreamingEouAsrManager second;
    second.loadModels();
    EXPECT_TRUE(logged("Using cached Parakeet EOU models at " + folder.string()));
    // The second load found the cached folder and made no further requests to the hub.
    EXPECT_EQ(hub.requests().size(), requests);
    second.appendAudio(eouSamples(ms160Samples(4)));
    second.processBufferedAudio();
    EXPECT_EQ(second.getPartialTranscript(), "hello world");
}

TEST_F(StreamingEouDownloadTest, ADownloadCutOffInsideTheLastBundleHealsOnTheNextLoad) {
    const std::string repository = repo::remotePath(Repo::parakeetEou160);
    hub.addFolderFromDisk(repository, "160ms", eouFolder("words"));
    StreamingEouAsrManager manager;
    // The same manager runs the cut-off load and the load that follows it.
    expectHealsAfterCutOff(repository, "160ms/streaming_encoder.mlmodelc/model.onnx", [&] { manager.loadModels(); });
}

}  // namespace
