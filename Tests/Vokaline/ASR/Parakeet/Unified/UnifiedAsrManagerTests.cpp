/*
 * Tests for UnifiedAsrManager, which splits audio into overlapping 15 s windows, encodes each one,
 * decodes it with its own decoder state and joins the tokens into text. The tests run it against
 * stub model folders whose outputs follow tones placed at chosen frames: tone n comes out as token
 * 300 + n. The tests cover direct transcription, the append-then-finish streaming path and what is
 * kept when that path fails or races with reset or cleanup. They also cover choosing the encoder
 * and configuration at load, partial loads that fail, and downloading and caching the model set.
 */
#include "Platform/CoreML/MLModel.h"
#include "Platform/Log/RecordingSystemLog.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/Unified/UnifiedAsrManager.h"
#include "Vokaline/ASR/Parakeet/Unified/UnifiedTestSupport.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/Hub/HubTestSupport.h"
#include "Vokaline/Support/AudioTestSupport.h"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

using namespace vokaline;
using namespace vokaline::testing;
using coreml::MLComputeUnits;
using lorvane::testing::thrownBy;
using vokaline::test::bufferOf;
namespace fs = std::filesystem;

namespace {

// At 16 kHz this is 12.96 s, so a 30 s clip (480000 samples) has windows starting at 0, 207360 and
// 414720.
constexpr int64_t stride = 207360;  // samples from one window's start to the next

// Any load error is left to propagate, so a test that uses this helper fails at setup rather than
// at transcription.
std::unique_ptr<UnifiedAsrManager> loadedUnified(const fs::path& folder = unifiedRepository()) {
    auto recognizer = std::make_unique<UnifiedAsrManager>();
    recognizer->loadModelsFrom(folder);
    return recognizer;
}

// Runs the body, expects it to throw an ASRError, and returns that error's kind so tests can
// compare kinds directly.
ASRError::Kind kindOf(const std::function<void()>& body) { return thrownBy<ASRError>(body).kind(); }

TEST(UnifiedAsrManager, TonesAcrossWindowsDecodeOnceEachInOrder) {
    // Three windows; no tone sounds across the start of the second or third.
    const ToneScript script(30, {stride, 2 * stride}, true);
    // Guards the premise of the test: with three windows the encoder count below must be exactly
    // one prediction per window.
    ASSERT_EQ(UnifiedBatchLayout{UnifiedConfig::latency2080ms()}.chunkStarts(30 * 16000).size(), 3u);
    auto recognizer = loadedUnified();
    EXPECT_EQ(recognizer->transcribe(script.samples), unifiedTextOf(unifiedTokensOf(script.tones)));
    EXPECT_EQ(recognizer->loadedModels().encoder->predictionCount(), 3u);
    // The same through a PCM buffer at another rate.
    const auto at8k = AudioConverter(8000.0, false).resample(script.samples, 16000);
    EXPECT_EQ(recognizer->transcribe(bufferOf(at8k, 8000)), unifiedTextOf(unifiedTokensOf(script.tones)));
}

TEST(UnifiedAsrManager, EveryWindowStartsFromAFreshDecoderAndItsOwnFrames) {
    // Tone 3 ends the first window's tokens (frame 150) and opens the second's (frame 190, beyond the
    // first window): decoded on from the first window's state it would not be emitted again. The
    // second window's frames count from frame 162, so its tokens sort after the first's.
    const auto audio = tonesAt(20, {{10, 0}, {150, 3}, {190, 3}, {220, 1}});
    auto recognizer = loadedUnified();
    EXPECT_EQ(recognizer->transcribe(audio), unifiedTextOf({300, 303, 303, 301}));

    // One second of audio is one window: the whole 15 s buffer with 100 valid mel frames, so
    // 13 encoder frames are decoded (one joint step each in silence).
    const auto models = recognizer->loadedModels();
    // Counters are zeroed so that only the one-second call below is measured, not the earlier
    // four-tone transcription.
    models.encoder->resetPredictionCount();
    models.jointDecision->resetPredictionCount();
    EXPECT_EQ(recognizer->transcribe(std::vector<float>(16000, 0.0f)), "");
    EXPECT_EQ(models.encoder->predictionCount(), 1u);
    EXPECT_EQ(models.jointDecision->predictionCount(), 13u);
    // Empty input returns before any encoding, which is why the encoder count stays at 1 from the
    // previous call.
    EXPECT_EQ(recognizer->transcribe(std::vector<float>{}), "");
    EXPECT_EQ(models.encoder->predictionCount(), 1u);
}

TEST(UnifiedAsrManager, TheStreamingInterfaceTranscribesAtFinish) {
    auto recognizer = loadedUnified();
    std::vector<std::string> texts;
    // Collects every text the manager reports, so the test can check both how many reports were
    // made and their order.
    recognizer->setPartialTranscriptCallback([&](std::string text) { texts.push_back(std::move(text)); });
    EXPECT_EQ(recognizer->displayName(), "Parakeet Unified 0.6B (offline 15s batch)");

    // Nothing to transcribe: an empty text is kept and reported.
    EXPECT_EQ(recognizer->finish(), "");
    EXPECT_EQ(texts, std::vector<std::string>{""});

    const auto audio = tonesAt(3, {{4, 0}, {12, 1}, {20, 2}});
    // The audio is appended in two pieces split at sample 20000, to show that buffered pieces are
    // joined before transcription.
    recognizer->appendAudio(bufferOf(std::span(audio).first(20000)));
    recognizer->appendAudio(bufferOf(std::span(audio).subspan(20000)));
    recognizer->processBufferedAudio();
    // processBufferedAudio runs no encoder prediction and leaves the partial transcript empty, so
    // this offline path only transcribes in finish.
    EXPECT_EQ(recognizer->loadedModels().encoder->predictionCount(), 0u);
    EXPECT_EQ(recognizer->getPartialTranscript(), "");
    const std::string expected = unifiedTextOf({300, 301, 302});
    EXPECT_EQ(recognizer->finish(), expected);
    EXPECT_EQ(recognizer->getPartialTranscript(), expected);
    EXPECT_EQ(texts.back(), expected);
    // A successful finish consumes the buffer it transcribed.
    EXPECT_EQ(recognizer->bufferedSampleCount(), 0u);

    recognizer->appendAudio(bufferOf(audio));
    // Reset drops the buffered audio and the last text but keeps the loaded models, as the
    // non-null encoder below shows.
    recognizer->reset();
    EXPECT_EQ(recognizer->bufferedSampleCount(), 0u);
    EXPECT_EQ(recognizer->getPartialTranscript(), "");
    EXPECT_NE(recognizer->loadedModels().encoder, nullptr);
}

TEST(UnifiedAsrManager, AFailedFinishKeepsTheAudioAndTheLastText) {
    // The int8 encoder is replaced by a stub that fails when it meets the trap tone.
    UnifiedModelFolder folder({{"parakeet_unified_encoder_int8.mlmodelc", "OfflineEncoderTripwire"}});
    auto recognizer = loadedUnified(folder.path());
    int calls = 0;
    recognizer->setPartialTranscriptCallback([&](std::string) { ++calls; });
    recognizer->appendAudio(bufferOf(tonesAt(2, {{3, 1}})));
    // This first finish works and consumes its two seconds, so only the failing audio is buffered
    // afterwards.
    const std::string first = recognizer->finish();
    EXPECT_EQ(first, unifiedTextOf({301}));

    // The second window's audio holds the tone the encoder fails on.
    const auto failing = tonesAt(20, {{5, 0}, {200, trapTone}});
    recognizer->appendAudio(bufferOf(failing));
    EXPECT_ANY_THROW(recognizer->finish());
    // After the failure all of the failing audio is still buffered, not just what remains after
    // the first window.
    EXPECT_EQ(recognizer->bufferedSampleCount(), failing.size());
    EXPECT_EQ(recognizer->getPartialTranscript(), first);
    // A failed finish never calls the callback: the one call is from the first, successful finish.
    EXPECT_EQ(calls, 1);
}

TEST(UnifiedAsrManager, LoadingPicksTheEncoderOfThePrecisionAndTheComputeUnits) {
    using Configuration = coreml::MLModelConfiguration;
    // Builds a configuration with the given units and a thread count of 3; the first case shows
    // that this thread count is not passed on to the int8 encoder.
    const auto units = [](MLComputeUnits computeUnits) {
        Configuration configuration;
        configuration.computeUnits = computeUnits;
        configuration.threadCount = 3;
        return configuration;
    };
    const auto cpuAndNeuralEngine = [] {
        Configuration configuration;
        configuration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
        return configuration;
    }();
    Configuration cpuOnly;
    cpuOnly.computeUnits = MLComputeUnits::cpuOnly;
    const auto defaults = MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
    const struct {
        std::optional<Configuration> given;
        UnifiedEncoderPrecision precision;
        std::string encoderFile;
        Configuration encoderConfiguration;
    } cases[] = {
        {units(MLComputeUnits::all), UnifiedEncoderPrecision::int8, "parakeet_unified_encoder_int8.mlmodelc",
         cpuAndNeuralEngine},
        {units(MLComputeUnits::cpuOnly), UnifiedEncoderPrecision::int8, "parakeet_unified_encoder_int8.mlmodelc",
         units(MLComputeUnits::cpuOnly)},
        {units(MLComputeUnits::all), UnifiedEncoderPrecision::fp16, "parakeet_unified_encoder.mlmodelc",
         units(MLComputeUnits::all)},
        {std::nullopt, UnifiedEncoderPrecision::fp16, "parakeet_unified_encoder.mlmodelc", defaults},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoderFile + " " + coreml::describe(c.encoderConfiguration.computeUnits));
        platform::ScopedSystemLogRecorder log;
        UnifiedAsrManager recognizer(c.given, UnifiedConfig::latency2080ms(), c.precision);
        // The manager stores the given configuration, or the defaults when none is given, before
        // anything is loaded.
        EXPECT_EQ(recognizer.mlConfiguration(), c.given.value_or(defaults));
        recognizer.loadModelsFrom(unifiedRepository());
        const auto models = recognizer.loadedModels();
        EXPECT_EQ(models.encoder->folder().filename(), c.encoderFile);
        EXPECT_EQ(models.encoder->configuration(), c.encoderConfiguration);
        // The decoder and joint model always run on a bare CPU-only configuration, whatever was
        // given.
        for (const auto& model : {models.decoder, models.jointDecision}) EXPECT_EQ(model->configuration(), cpuOnly);
        EXPECT_EQ(log->messages("UnifiedOffline"),
                  (std::vector<std::string>{
                      "Loading Parakeet Unified offline CoreML models from " + unifiedRepository().string() + "...",
                      "Parakeet Unified offline models loaded (15 s window, 2 s overlap)."}));
    }
}

TEST(UnifiedAsrManager, ALoadKeepsNothingOfAnEarlierFolderAndModelsAreNeeded) {
    UnifiedAsrManager recognizer;
    // Before any load, transcribe fails as notInitialized, yet appendAudio below still buffers its
    // 100 samples.
    EXPECT_EQ(kindOf([&] { recognizer.transcribe(std::vector<float>(100, 0.0f)); }), ASRError::Kind::notInitialized);
    recognizer.appendAudio(bufferOf(std::vector<float>(100, 0.0f)));
    EXPECT_EQ(kindOf([&] { recognizer.finish(); }), ASRError::Kind::notInitialized);
    EXPECT_EQ(recognizer.bufferedSampleCount(), 100u);
    recognizer.processBufferedAudio();  // never fails

    recognizer.loadModelsFrom(unifiedRepository());
    // A folder without its vocabulary: the three models of that folder stay, nothing else.
    UnifiedModelFolder withoutVocabulary({{"vocab.json", ""}});
    EXPECT_ANY_THROW(recognizer.loadModelsFrom(withoutVocabulary.path()));
    auto models = recognizer.loadedModels();
    ASSERT_NE(models.encoder, nullptr);
    // The failed load has replaced the models with those of the new folder, so nothing of the
    // earlier repository remains.
    EXPECT_EQ(models.encoder->folder().parent_path(), withoutVocabulary.path());
    EXPECT_EQ(models.jointDecision->folder().parent_path(), withoutVocabulary.path());
    // Without a vocabulary, the tokenizer, RNN-T decoder and mel extractor are left unset, so
    // transcription is refused as not initialized.
    EXPECT_FALSE(models.tokenizer || models.rnntDecoder || models.melExtractor);
    EXPECT_EQ(kindOf([&] { recognizer.transcribe(std::vector<float>(100, 0.0f)); }), ASRError::Kind::notInitialized);

    // A missing model: what loaded before it stays.
    UnifiedModelFolder withoutJoint({{"parakeet_unified_joint_decision_single_step.mlmodelc", ""}});
    EXPECT_ANY_THROW(recognizer.loadModelsFrom(withoutJoint.path()));
    models = recognizer.loadedModels();
    EXPECT_EQ(models.decoder->folder().parent_path(), withoutJoint.path());
    // Loading stops at the missing joint model: the decoder loaded before it stays, and the joint
    // slot is empty.
    EXPECT_EQ(models.jointDecision, nullptr);

    // An impossible configuration is refused before anything is touched.
    UnifiedConfig broken = UnifiedConfig::latency2080ms();
    // A chunk of zero frames cannot form windows; the manager rejects it as processingFailed and
    // leaves the encoder unset.
    broken.chunkFrames = 0;
    UnifiedAsrManager invalid(std::nullopt, broken);
    EXPECT_EQ(kindOf([&] { invalid.loadModelsFrom(unifiedRepository()); }), ASRError::Kind::processingFailed);
    EXPECT_EQ(invalid.loadedModels().encoder, nullptr);
}

TEST(UnifiedAsrManager, CleanupLetsTheWindowInFlightFinishAndTheNextOneFails) {
    platform::ScopedSystemLogRecorder log;
    auto recognizer = loadedUnified();
    const auto encoder = recognizer->loadedModels().encoder;
    encoder->resetPredictionCount();
    // The first window's encoding holds inside its prediction until the cleanup is over, however
    // the threads are scheduled.
    std::promise<void> inFlight;
    std::promise<void> cleanedUp;
    std::shared_future<void> cleanupOver = cleanedUp.get_future().share();
    // The exchange lets exactly one prediction, the first, block; every later prediction passes
    // straight through.
    std::atomic<bool> firstPrediction = true;
    encoder->observePredictions([&](const coreml::MLFeatureProvider&) {
        if (!firstPrediction.exchange(false)) return;
        inFlight.set_value();
        // Holding the first prediction until cleanup has ended makes the ordering certain: cleanup
        // always happens while window one is inside the encoder.
        cleanupOver.wait();
    });
    const std::vector<float> tenMinutes(10 * 60 * 16000, 0.0f);  // 47 windows
    std::optional<ASRError::Kind> failure;
    std::thread transcribing([&] {
        try {
            recognizer->transcribe(tenMinutes);
        } catch (const ASRError& error) {
            failure = error.kind();
        }
        // If transcribe failed before any prediction, the main thread would wait forever on
        // inFlight; this releases it.
        if (firstPrediction.exchange(false)) inFlight.set_value();  // it never reached the encoder
    });
    inFlight.get_future().wait();
    recognizer->cleanup();
    cleanedUp.set_value();
    transcribing.join();
    // The observer captures locals of this test, so it is removed before they go out of scope.
    encoder->observePredictions(nullptr);
    // The window in flight finishes, but the next window finds the models gone and fails as
    // notInitialized, leaving exactly one prediction.
    EXPECT_EQ(failure, ASRError::Kind::notInitialized);
    EXPECT_EQ(encoder->predictionCount(), 1u);
    EXPECT_TRUE(log->contains("UnifiedAsrManager resources cleaned up"));
    const auto models = recognizer->loadedModels();
    EXPECT_FALSE(models.encoder || models.decoder || models.jointDecision || models.tokenizer);
}

TEST(UnifiedAsrManager, FinishRemovesOnlyWhatItTranscribedAndAResetMeanwhileCommitsNothing) {
    auto recognizer = loadedUnified();
    const auto encoder = recognizer->loadedModels().encoder;
    const std::vector<float> twoMinutes(2 * 60 * 16000, 0.0f);
    const std::vector<float> later(4000, 0.0f);
    for (const bool resets : {false, true}) {
        SCOPED_TRACE(resets ? "reset meanwhile" : "appended meanwhile");
        recognizer->appendAudio(bufferOf(twoMinutes));
        encoder->resetPredictionCount();
        std::thread finishing([&] { recognizer->finish(); });
        while (encoder->predictionCount() == 0) std::this_thread::yield();
        if (resets) recognizer->reset();
        recognizer->appendAudio(bufferOf(later));
        finishing.join();
        // Finish removes only the two minutes it transcribed, so the samples appended while it ran
        // remain buffered in both cases.
        EXPECT_EQ(recognizer->bufferedSampleCount(), later.size());
        EXPECT_EQ(recognizer->getPartialTranscript(), "");
        // Clears the state so the second pass starts with an empty buffer and text.
        recognizer->reset();
    }
}

class UnifiedAsrManagerDownloadTest : public lorvane::testing::HubTest {
protected:
    // Points the data directory at the hub test's model folder, so the default models directory,
    // and so every download, lands inside the test's temporary space.
    lorvane::testing::ScopedEnvironment data{"XDG_DATA_HOME", models.path().string()};
};

TEST_F(UnifiedAsrManagerDownloadTest, TheOfflineSetOfThePrecisionIsFetchedOnce) {
    hub.addFolderFromDisk(repo::remotePath(Repo::parakeetUnified), "", unifiedRepository());
    const fs::path base = MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path folder = base / "parakeet-unified-en-0.6b";

    UnifiedAsrManager fp16(std::nullopt, UnifiedConfig::latency2080ms(), UnifiedEncoderPrecision::fp16);
    fp16.loadModels();
    // The fp16 load downloads only the fp16 encoder and the shared files: neither the int8 nor the
    // streaming encoder is fetched.
    EXPECT_TRUE(logged("Downloading Parakeet Unified offline models to " + base.string() + "..."));
    EXPECT_TRUE(fs::exists(folder / "parakeet_unified_encoder.mlmodelc"));
    EXPECT_FALSE(fs::exists(folder / "parakeet_unified_encoder_int8.mlmodelc"));
    EXPECT_FALSE(fs::exists(folder / "parakeet_unified_encoder_streaming_70_13_13.mlmodelc"));
    for (const char* file : {"parakeet_unified_decoder.mlmodelc",
                             "parakeet_unified_joint_decision_single_step.mlmodelc", "vocab.json", "metadata.json"})
        EXPECT_TRUE(fs::exists(folder / file)) << file;

    UnifiedAsrManager int8;
    int8.loadModels();
    // A default manager uses int8, so its load adds the int8 encoder to the same folder.
    EXPECT_TRUE(fs::exists(folder / "parakeet_unified_encoder_int8.mlmodelc"));
    const size_t requests = hub.requests().size();

    // Cached: no request, and the progress handler hears nothing; a given configuration replaces the recognizer's.
    UnifiedAsrManager again;
    coreml::MLModelConfiguration cpuOnly;
    cpuOnly.computeUnits = coreml::MLComputeUnits::cpuOnly;
    // The configuration passed to loadModels overrides the manager's own, and it is applied to the
    // encoder as well.
    again.loadModels(std::nullopt, cpuOnly, recordProgress());
    EXPECT_EQ(again.mlConfiguration(), cpuOnly);
    EXPECT_EQ(again.loadedModels().encoder->configuration(), cpuOnly);
    EXPECT_TRUE(logged("Using cached Parakeet Unified offline models at " + folder.string()));
    EXPECT_EQ(hub.requests().size(), requests);
    EXPECT_TRUE(progress().empty());
    // One second with tone 4 at frame 2 decodes to token 304, which shows the cached set works.
    EXPECT_EQ(again.transcribe(tonesAt(1, {{2, 4}})), unifiedTextOf({304}));

    // A set missing one of its files is fetched again: only that file comes, and the load succeeds.
    fs::remove(folder / "vocab.json");
    hub.clearRequests();
    UnifiedAsrManager mended;
    mended.loadModels();
    const auto fetched = requestedPaths();
    // Only one file download, matched by its resolve path, is made after vocab.json is deleted, so
    // the other files are reused.
    EXPECT_EQ(std::count_if(fetched.begin(), fetched.end(),
                            [](const std::string& path) { return path.find("/resolve/main/") != std::string::npos; }),
              1);
    EXPECT_TRUE(fs::exists(folder / "vocab.json"));
}

TEST_F(UnifiedAsrManagerDownloadTest, ADownloadCutOffInsideTheLastBundleHealsOnTheNextLoad) {
    const std::string repository = repo::remotePath(Repo::parakeetUnified);
    hub.addFolderFromDisk(repository, "", unifiedRepository());
    UnifiedAsrManager manager(std::nullopt, UnifiedConfig::latency2080ms(), UnifiedEncoderPrecision::fp16);
    // The load is passed as the action to retry after a download is cut off inside the joint
    // model's last file.
    expectHealsAfterCutOff(repository, "parakeet_unified_joint_decision_single_step.mlmodelc/model.onnx",
                           [&] { manager.loadModels(); });
}

}  // namespace
