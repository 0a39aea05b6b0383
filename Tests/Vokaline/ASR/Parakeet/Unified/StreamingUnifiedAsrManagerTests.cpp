/*
 * Tests StreamingUnifiedAsrManager, which buffers appended audio, cuts it into encoder windows,
 * decodes each window's new frames with the joint decision model and reports text and timings. At
 * 2080 ms the first window needs 33280 samples, later ones come every 16640, and finish() runs a
 * final window over the rest and the held-back frames. The tests read the windower, the retained
 * buffer and the models' prediction counts. They check that each frame is decoded once and that a
 * failed or reset window commits nothing, as well as loading, downloading and cleanup. Fixture
 * folders swap single models for ones that fail or report unusual layouts.
 */
#include "Platform/CoreML/MLModel.h"
#include "Platform/Log/RecordingSystemLog.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.h"
#include "Vokaline/ASR/Parakeet/Unified/UnifiedTestSupport.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/Hub/HubTestSupport.h"
#include "Vokaline/Support/AudioTestSupport.h"

#include <thread>

#include <gtest/gtest.h>

using namespace vokaline;
using namespace vokaline::testing;
using lorvane::testing::thrownBy;
using vokaline::test::bufferOf;
namespace fs = std::filesystem;

namespace {

// Seconds per encoder frame, the unit of every token and word time below.
constexpr double frameSeconds = 0.08;
// The int8 encoder bundle loaded with the 2080 ms setup that loadedStreamingUnified builds, and
// the one the fixtures replace.
const std::string streamingInt8 = "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc";

std::unique_ptr<StreamingUnifiedAsrManager> loadedStreamingUnified(
    const fs::path& folder = unifiedRepository(), UnifiedConfig config = UnifiedConfig::latency2080ms()) {
    // Built with no ML configuration and the given latency; loading from a folder avoids any
    // download.
    auto recognizer = std::make_unique<StreamingUnifiedAsrManager>(std::nullopt, config);
    recognizer->loadModelsFrom(folder);
    return recognizer;
}

// Feeds the samples in pieces of `piece` samples, processing after each.
void feedUnified(StreamingUnifiedAsrManager& recognizer, std::span<const float> samples, size_t piece = 320) {
    // The last piece holds the remainder, so any sample count is fed in full.
    for (size_t at = 0; at < samples.size(); at += piece) {
        recognizer.appendAudio(bufferOf(samples.subspan(at, std::min(piece, samples.size() - at))));
        recognizer.processBufferedAudio();
    }
}

std::vector<int> idsOf(const std::vector<TokenTiming>& timings) {
    std::vector<int> ids;
    for (const auto& timing : timings) ids.push_back(timing.tokenId);
    return ids;
}

TEST(StreamingUnifiedAsrManager, WindowsFollowTheAudioAndDecodeEveryFrameOnce) {
    // 2080 ms: the first window needs 33280 samples; one frame per 1280 samples; silence costs one joint step a frame.
    const struct {
        int64_t samples;
        bool processFirst;
        bool finish;
        // Encoder predictions, one for each window run.
        uint64_t windows;
        int64_t consumed;
        int64_t decodedFrames;
    } cases[] = {
        {33279, true, false, 0, 0, 0},      {33280, true, false, 1, 33280, 13},
        {50000, false, true, 3, 50000, 39},  // windows ending at 33280, 49920 and 50000
        {49920, true, true, 3, 49920, 39},   // the last one with no new audio decodes the held-back frames
        {49920, false, true, 2, 49920, 39},  // the window ending at 49920 is the final one
        {0, false, true, 0, 0, 0},          {400000, true, true, 24, 400000, 313},
    };
    auto recognizer = loadedStreamingUnified();
    const auto models = recognizer->loadedModels();
    // For 400000 samples, the first window ends at 33280, 22 more end every 16640 up to 399360,
    // and finish adds the last, 24 in all.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.samples) + (c.processFirst ? " processed" : "") + (c.finish ? " finished" : ""));
        // Each case starts from a reset stream with zeroed counters on the same loaded models, so
        // the counts belong to that case alone.
        recognizer->reset();
        models.encoder->resetPredictionCount();
        models.jointDecision->resetPredictionCount();
        if (c.samples > 0) recognizer->appendAudio(bufferOf(std::vector<float>(static_cast<size_t>(c.samples), 0.0f)));
        if (c.processFirst) recognizer->processBufferedAudio();
        if (c.finish) {
            EXPECT_EQ(recognizer->finish(), "");
            // The final flush is marked only when there was audio; with none, finish runs no
            // window.
            EXPECT_EQ(recognizer->windower().finalFlushEmitted, c.samples > 0);
            EXPECT_EQ(recognizer->finish(), "");  // nothing more after the final window
        }
        EXPECT_EQ(models.encoder->predictionCount(), c.windows);
        EXPECT_EQ(recognizer->windower().consumedSamples, c.consumed);
        EXPECT_EQ(recognizer->windower().decodedFrames, c.decodedFrames);
        EXPECT_EQ(models.jointDecision->predictionCount(), static_cast<uint64_t>(c.decodedFrames));
    }
}

TEST(StreamingUnifiedAsrManager, TonesFedInSmallPiecesDecodeOnceEachInOrderWithTheirTimes) {
    const ToneScript script(30, {}, true);
    auto recognizer = loadedStreamingUnified();
    std::vector<std::string> texts;
    recognizer->setPartialTranscriptCallback([&](std::string text) { texts.push_back(std::move(text)); });
    // Feeding 320 samples at a time, and processing after each piece, must still give the tokens
    // the script expects.
    feedUnified(*recognizer, script.samples);
    const auto tokens = unifiedTokensOf(script.tones);
    const std::string expected = unifiedTextOf(tokens);
    EXPECT_EQ(recognizer->finish(), expected);
    EXPECT_EQ(recognizer->getPartialTranscript(), expected);
    ASSERT_FALSE(texts.empty());
    // The last partial callback already carries the full text.
    EXPECT_EQ(texts.back(), expected);

    const auto timings = recognizer->consumeTokenTimings();
    EXPECT_EQ(idsOf(timings), tokens);
    ASSERT_EQ(timings.size(), script.onsets.size());
    for (size_t i = 0; i < timings.size(); ++i) {
        // Each token starts at its tone's onset frame and lasts exactly one frame.
        EXPECT_DOUBLE_EQ(timings[i].startTime, script.onsets[i] * frameSeconds);
        EXPECT_DOUBLE_EQ(timings[i].endTime, timings[i].startTime + frameSeconds);
        EXPECT_FLOAT_EQ(timings[i].confidence, 0.9f);
    }
    // consumeTokenTimings hands the timings over once, so a second call returns none.
    EXPECT_TRUE(recognizer->consumeTokenTimings().empty());
}

TEST(StreamingUnifiedAsrManager, TextAndTimingsOfTokens) {
    // A token on the same frame as the one before pulls that one's end back to its start.
    std::vector<TokenTiming> timings;
    StreamingUnifiedAsrManager::appendTokenTiming(timings, {"\u2581a", 1, 0.16, 0.24, 0.5f});
    StreamingUnifiedAsrManager::appendTokenTiming(timings, {"b", 2, 0.16, 0.24, 0.5f});
    StreamingUnifiedAsrManager::appendTokenTiming(timings, {"c", 3, 0.40, 0.48, 0.5f});
    // The end of a moves from 0.24 back to 0.16, while c, on a later frame, leaves b's end alone.
    EXPECT_EQ(timings, (std::vector<TokenTiming>{
                           {"\u2581a", 1, 0.16, 0.16, 0.5f}, {"b", 2, 0.16, 0.24, 0.5f}, {"c", 3, 0.40, 0.48, 0.5f}}));

    // Tokens without a piece add nothing, yet the window that emitted them reports the text.
    UnifiedModelFolder folder;
    // Only ids 301 to 303 have pieces.
    lorvane::testing::writeFile(folder.path() / "vocab.json",
                                R"({"301": "\u2581w301", "302": "ed", "303": "\u2581w303"})");
    auto recognizer = loadedStreamingUnified(folder.path());
    std::vector<std::string> texts;
    recognizer->setPartialTranscriptCallback([&](std::string text) { texts.push_back(std::move(text)); });
    // One tone decoded in each of the first three windows (the second one's has no piece), the last at finish().
    feedUnified(*recognizer, tonesAt(5, {{4, 1}, {17, 0}, {30, 2}, {44, 3}}), 16000);
    // There is one partial per window: the second repeats w301 because its token adds no text, and
    // the third joins ed to the word.
    EXPECT_EQ(texts, (std::vector<std::string>{"w301", "w301", "w301ed"}));
    EXPECT_EQ(recognizer->getPartialTranscript(), "w301ed");
    // finish decodes the last tone, and the words are joined with a space.
    EXPECT_EQ(recognizer->finish(), "w301ed w303");
    const auto words = recognizer->consumeWordTimings();
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].word, "w301ed");
    // The word runs from its first token's start at frame 4 to the end of ed, frame 30 plus one
    // frame, which is 31 times 0.08 s.
    EXPECT_DOUBLE_EQ(words[0].startTime, 4 * frameSeconds);
    EXPECT_DOUBLE_EQ(words[0].endTime, 31 * frameSeconds);
    EXPECT_DOUBLE_EQ(words[1].startTime, 44 * frameSeconds);
    // Consuming word timings also empties the token timings.
    EXPECT_TRUE(recognizer->consumeTokenTimings().empty());

    EXPECT_EQ(StreamingUnifiedAsrManager(std::nullopt, UnifiedConfig::latency640ms()).displayName(),
              "Parakeet Unified 0.6B (640ms)");
}

TEST(StreamingUnifiedAsrManager, TokenTimingsTurnTheWordMarkIntoASpaceLikeTheTranscript) {
    UnifiedModelFolder folder;
    lorvane::testing::writeFile(folder.path() / "vocab.json",
                                R"({"301": "\u2581w301", "302": "ed", "303": "\u2581w303"})");
    auto recognizer = loadedStreamingUnified(folder.path());
    feedUnified(*recognizer, tonesAt(5, {{4, 1}, {30, 2}, {44, 3}}), 16000);
    EXPECT_EQ(recognizer->finish(), "w301ed w303");
    std::vector<std::string> tokens;
    for (const TokenTiming& timing : recognizer->consumeTokenTimings()) tokens.push_back(timing.token);
    // Word-initial pieces begin with a space; a piece inside a word stays as it is.
    EXPECT_EQ(tokens, (std::vector<std::string>{" w301", "ed", " w303"}));
}

// What a window changes, besides the timings.
struct UnifiedSnapshot {
    UnifiedStreamingWindower windower;
    int64_t globalStart;
    size_t retained;
    std::string text;
    // Defaulted equality compares all four fields, so a snapshot taken before a window shows any
    // change that window made.
    bool operator==(const UnifiedSnapshot&) const = default;
};

UnifiedSnapshot snapshotOfUnified(const StreamingUnifiedAsrManager& recognizer) {
    return {recognizer.windower(), recognizer.samplesGlobalStart(), recognizer.retainedSampleCount(),
            recognizer.getPartialTranscript()};
}

TEST(StreamingUnifiedAsrManager, AFailedWindowCommitsNothingAndIsPlannedAgain) {
    // The trap tone sounds in the second window and is decoded in the third.
    const auto audio = tonesAt(6, {{3, 0}, {16, 2}, {30, trapTone}, {44, 1}, {58, 4}});
    // Feeding ends: the first window at 33280, then one window every 16640 up to 83200, and 96000
    // for the rest.
    const std::vector<int64_t> ends = {33280, 49920, 66560, 83200, 96000};
    // repairWith names the folder to reload from after the first failure; the lambda expects
    // exactly one failure when it is set and none when it is empty.
    const auto run = [&](StreamingUnifiedAsrManager& recognizer, std::optional<fs::path> repairWith) {
        int64_t fed = 0;
        for (const int64_t end : ends) {
            recognizer.appendAudio(bufferOf(std::span(audio).subspan(fed, end - fed)));
            fed = end;
            const UnifiedSnapshot before = snapshotOfUnified(recognizer);
            try {
                recognizer.processBufferedAudio();
            } catch (const std::exception&) {
                EXPECT_TRUE(repairWith.has_value());
                // The failed window changed nothing: the windower, the retained buffer and the
                // text are as they were.
                EXPECT_EQ(snapshotOfUnified(recognizer), before);
                const auto encoder = recognizer.loadedModels().encoder;
                const uint64_t runs = encoder->predictionCount();
                // The retry runs the encoder once more and fails again, showing the window is
                // planned anew rather than skipped.
                EXPECT_ANY_THROW(recognizer.processBufferedAudio());  // the same window again
                EXPECT_EQ(encoder->predictionCount(), runs + 1);
                EXPECT_EQ(snapshotOfUnified(recognizer), before);
                // Reloading working models lets the same window succeed on the next call.
                recognizer.loadModelsFrom(*repairWith);
                repairWith.reset();
                recognizer.processBufferedAudio();
            }
        }
        EXPECT_FALSE(repairWith.has_value()) << "the fixture never failed";
        std::string text = recognizer.finish();
        // Returning text and timings together lets a whole run be compared with the reference.
        return std::pair(text, recognizer.consumeTokenTimings());
    };
    auto reference = loadedStreamingUnified();
    const auto expected = run(*reference, std::nullopt);
    // Token 77 comes from the trap tone.
    EXPECT_EQ(idsOf(expected.second), (std::vector<int>{300, 302, 77, 301, 304}));

    const struct {
        const char* name;
        std::string file;
        std::string variant;
    } failures[] = {
        {"encoder", streamingInt8, "StreamingEncoderTripwire"},
        {"decoder", "parakeet_unified_joint_decision_single_step.mlmodelc", "Joint1024FailsOn77"},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.name);
        // The fixture replaces one model bundle with a variant that fails at the trap tone; after
        // the repair, the result must match the reference exactly.
        UnifiedModelFolder folder({{failure.file, failure.variant}});
        auto recognizer = loadedStreamingUnified(folder.path());
        EXPECT_EQ(run(*recognizer, unifiedRepository()), expected);
    }
}

TEST(StreamingUnifiedAsrManager, EncoderOutputsAreReadCheckedThroughTheirLayout) {
    const auto audio = tonesAt(8, {{3, 0}, {16, 2}, {30, 5}, {44, 1}, {80, 3}});
    auto reference = loadedStreamingUnified();
    // Fed in pieces of 4000 samples.
    feedUnified(*reference, audio, 4000);
    const std::string expected = reference->finish();
    ASSERT_EQ(expected, unifiedTextOf({300, 302, 305, 301, 303}));

    // A layout of its own reads the same.
    UnifiedModelFolder permuted({{streamingInt8, "StreamingEncoderPermuted"}});
    auto recognizer = loadedStreamingUnified(permuted.path());
    feedUnified(*recognizer, audio, 4000);
    EXPECT_EQ(recognizer->finish(), expected);

    // A frame count beyond the frames there are is held to them (97, of which 13 are right context).
    UnifiedModelFolder overlong({{streamingInt8, "StreamingEncoderOverlong"}});
    recognizer = loadedStreamingUnified(overlong.path());
    recognizer->appendAudio(bufferOf(std::span(audio).first(33280)));
    recognizer->processBufferedAudio();
    // The encoder reports 97 frames; 13 are held back as right context and 84 are decoded.
    EXPECT_EQ(recognizer->windower().decodedFrames, 97 - 13);

    const struct {
        const char* variant;
        std::string error;
    } refused[] = {
        {"StreamingEncoderNoLength", "ASR processing failed: Unified encoder failed to produce output"},
        {"StreamingEncoderFlat", "ASR processing failed: Unexpected encoder output (shape [1024, 97], type 65568)"},
    };
    // Each refused layout throws ASRError before anything is committed: no samples are consumed
    // and all of the audio stays retained.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.variant);
        UnifiedModelFolder folder({{streamingInt8, c.variant}});
        recognizer = loadedStreamingUnified(folder.path());
        recognizer->appendAudio(bufferOf(audio));
        const auto error = thrownBy<ASRError>([&] { recognizer->processBufferedAudio(); });
        EXPECT_EQ(error.what(), c.error);
        EXPECT_EQ(recognizer->windower().consumedSamples, 0);
        EXPECT_EQ(recognizer->retainedSampleCount(), audio.size());
    }
}

TEST(StreamingUnifiedAsrManager, TheBufferKeepsOneWindowBeforeWhatIsUnprocessed) {
    auto recognizer = loadedStreamingUnified();
    const auto joint = recognizer->loadedModels().jointDecision;
    joint->resetPredictionCount();
    // The number of samples one encoder window covers.
    const int64_t window = recognizer->config().windowSamples();
    const std::vector<float> piece(320, 0.0f);  // 20 ms
    size_t largest = 0;
    int64_t total = 0;
    // Ten minutes of 20 ms pieces, 30000 calls in all.
    for (int i = 0; i < 10 * 60 * 50; ++i) {
        recognizer->appendAudio(bufferOf(piece));
        recognizer->processBufferedAudio();
        total += 320;
        const auto windower = recognizer->windower();
        const size_t retained = recognizer->retainedSampleCount();
        largest = std::max(largest, retained);
        // The buffer always ends at the total fed: its global start plus what it keeps.
        ASSERT_EQ(recognizer->samplesGlobalStart() + static_cast<int64_t>(retained), total);
        // The buffer keeps at most one window plus the samples not yet consumed.
        ASSERT_LE(static_cast<int64_t>(retained), window + (total - windower.consumedSamples));
    }
    // Over the whole run the buffer never holds more than one window plus one chunk.
    EXPECT_LE(largest, static_cast<size_t>(window + recognizer->config().chunkSamples()));
    recognizer->finish();
    EXPECT_EQ(joint->predictionCount(), static_cast<uint64_t>(recognizer->windower().decodedFrames));
    // All 9600000 samples give 7500 frames at 1280 samples each, and each frame took one joint
    // step.
    EXPECT_EQ(recognizer->windower().decodedFrames, total / 1280);
}

TEST(StreamingUnifiedAsrManager, AResetDuringAWindowMakesItCommitNothing) {
    auto recognizer = loadedStreamingUnified();
    const auto encoder = recognizer->loadedModels().encoder;
    const auto audio = tonesAt(10, {{3, 0}, {16, 2}, {30, 5}, {44, 1}});
    for (int round = 0; round < 5; ++round) {
        recognizer->appendAudio(bufferOf(audio));
        encoder->resetPredictionCount();
        // Processing runs on another thread while this one waits for the encoder's first
        // prediction and then resets.
        std::thread processing([&] { recognizer->processBufferedAudio(); });
        // The reset lands while a window waits for the encoder, or after it committed: either way
        // nothing of the stream before it may stay.
        while (encoder->predictionCount() == 0) std::this_thread::yield();
        recognizer->reset();
        processing.join();
        // After the join, the state equals a fresh 2080 ms windower with global start 0, nothing
        // retained and no text.
        EXPECT_EQ(snapshotOfUnified(*recognizer),
                  (UnifiedSnapshot{UnifiedStreamingWindower{UnifiedConfig::latency2080ms()}, 0, 0, ""}));
        EXPECT_TRUE(recognizer->consumeTokenTimings().empty());
    }
}

TEST(StreamingUnifiedAsrManager, LifecycleLoadingAndCleanup) {
    StreamingUnifiedAsrManager empty;
    // A manager without models still keeps appended audio; processing and finishing throw
    // notInitialized and leave all 40000 samples in place.
    empty.appendAudio(bufferOf(std::vector<float>(40000, 0.0f)));
    for (const auto& call :
         std::vector<std::function<void()>>{[&] { empty.processBufferedAudio(); }, [&] { empty.finish(); }})
        EXPECT_EQ(thrownBy<ASRError>(call).kind(), ASRError::Kind::notInitialized);
    EXPECT_EQ(empty.retainedSampleCount(), 40000u);

    platform::ScopedSystemLogRecorder log;
    // 640 ms with fp16 selects the 70_7_1 encoder bundle, and passing no configuration gives the
    // default with CPU and Neural Engine units.
    StreamingUnifiedAsrManager fp16(std::nullopt, UnifiedConfig::latency640ms(), UnifiedEncoderPrecision::fp16);
    fp16.loadModelsFrom(unifiedRepository());
    EXPECT_EQ(fp16.loadedModels().encoder->folder().filename(), "parakeet_unified_encoder_streaming_70_7_1.mlmodelc");
    EXPECT_EQ(fp16.mlConfiguration(),
              MLModelConfigurationUtils::defaultConfiguration(coreml::MLComputeUnits::cpuAndNeuralEngine));
    EXPECT_EQ(
        log->messages("UnifiedStreaming"),
        (std::vector<std::string>{"Loading Parakeet Unified CoreML models from " + unifiedRepository().string() + "...",
                                  "Parakeet Unified models loaded (latency 640ms)."}));

    // reset() forgets the stream and keeps the models and the callback.
    int calls = 0;
    fp16.setPartialTranscriptCallback([&](std::string) { ++calls; });
    feedUnified(fp16, tonesAt(3, {{2, 1}}), 8000);
    EXPECT_EQ(fp16.getPartialTranscript(), "w301");
    fp16.reset();
    EXPECT_EQ(snapshotOfUnified(fp16),
              (UnifiedSnapshot{UnifiedStreamingWindower{UnifiedConfig::latency640ms()}, 0, 0, ""}));
    EXPECT_TRUE(fp16.consumeTokenTimings().empty());
    feedUnified(fp16, tonesAt(3, {{2, 1}}), 8000);
    EXPECT_EQ(fp16.finish(), "w301");
    // The callback set before the reset is still called after it, for two calls over the two
    // streams.
    EXPECT_EQ(calls, 2);

    // cleanup releases every model and clears the partial text, so processing afterwards throws
    // notInitialized.
    fp16.cleanup();
    EXPECT_TRUE(log->contains("StreamingUnifiedAsrManager resources cleaned up"));
    const auto models = fp16.loadedModels();
    EXPECT_FALSE(models.encoder || models.decoder || models.jointDecision || models.tokenizer || models.rnntDecoder ||
                 models.melExtractor);
    EXPECT_EQ(fp16.getPartialTranscript(), "");
    EXPECT_EQ(thrownBy<ASRError>([&] { fp16.processBufferedAudio(); }).kind(), ASRError::Kind::notInitialized);
}

class StreamingUnifiedDownloadTest : public lorvane::testing::HubTest {
protected:
    // XDG_DATA_HOME points at the test's model folder, so downloads and the cache land there.
    lorvane::testing::ScopedEnvironment data{"XDG_DATA_HOME", models.path().string()};
};

TEST_F(StreamingUnifiedDownloadTest, TheContextsEncoderIsFetchedOnceBesideTheSharedFiles) {
    // The fake hub serves the unified repository from disk.
    hub.addFolderFromDisk(repo::remotePath(Repo::parakeetUnified), "", unifiedRepository());
    const fs::path base = MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path folder = base / "parakeet-unified-en-0.6b";
    StreamingUnifiedAsrManager first(std::nullopt, UnifiedConfig::latency640ms(), UnifiedEncoderPrecision::fp16);
    // The first manager, 640 ms fp16, downloads only its own encoder alongside the shared files.
    first.loadModels();
    EXPECT_TRUE(logged("Downloading Parakeet Unified models to " + base.string() + "..."));
    std::vector<std::string> encoders;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("parakeet_unified_encoder"))
            encoders.push_back(entry.path().filename().string());
    EXPECT_EQ(encoders, std::vector<std::string>{"parakeet_unified_encoder_streaming_70_7_1.mlmodelc"});

    // A default manager adds the int8 encoder to the same folder.
    StreamingUnifiedAsrManager second;
    second.loadModels();
    EXPECT_TRUE(fs::exists(folder / streamingInt8));
    // The request count so far; the third manager must add none.
    const size_t requests = hub.requests().size();
    StreamingUnifiedAsrManager third;
    third.loadModels();
    EXPECT_TRUE(logged("Using cached Parakeet Unified models at " + folder.string()));
    EXPECT_EQ(hub.requests().size(), requests);
    // The cached models decode a tone to w305.
    feedUnified(third, tonesAt(3, {{2, 5}}));
    EXPECT_EQ(third.finish(), "w305");
}

}  // namespace
