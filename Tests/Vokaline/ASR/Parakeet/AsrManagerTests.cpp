/*
 * Tests the Parakeet recognizer: how it loads, clones and drops its models, how it builds model
 * inputs and pads audio to frame size, how one window decodes on scripted models for each model
 * version, how front-end failures surface, and how progress sessions open, report and close.
 * Scripted models answer with tokens placed in the audio by ScriptedAudio, so the expected text,
 * timings and confidences come straight from those placements. RecordingRecognizer replaces the
 * per-window inference to see which window and options transcribe passes down. Several tests read
 * counts from the shared MLArrayCache before and after a call to check that borrowed arrays come
 * back, also on failure.
 */
#include "Platform/Log/RecordingSystemLog.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/AsrManager.h"
#include "Vokaline/ASR/Parakeet/ScriptedRecognizer.h"
#include "Vokaline/Shared/AudioWAV.h"
#include "Vokaline/Shared/MLArrayCache.h"

#include <gtest/gtest.h>

using namespace vokaline;
using vokaline::testing::loadScriptedModels;
using vokaline::testing::ScriptedAudio;
using vokaline::testing::scriptedFrontEnd;
using Type = coreml::MLMultiArrayDataType;
namespace fs = std::filesystem;

namespace {

// Each test gets models folders of its own, also when the whole binary runs.
class AsrManagerTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so data must come before dataHome, which reads its
    // path; XDG_DATA_HOME then points at this test's own folder for the test's whole life.
    lorvane::testing::TemporaryFolder data;
    lorvane::testing::ScopedEnvironment dataHome{"XDG_DATA_HOME", data.path().string()};
};

// Runs work and returns the kind of the ASRError it throws. If nothing is thrown it records a test
// failure and returns unsupportedPlatform, only so that it has a value to give back. Exceptions of
// other types pass through.
ASRError::Kind failureKind(const std::function<void()>& work) {
    try {
        work();
    } catch (const ASRError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no ASRError";
    return ASRError::Kind::unsupportedPlatform;
}

// A recognizer that records its window calls and answers them with no tokens.
class RecordingRecognizer : public AsrManager {
public:
    using AsrManager::AsrManager;
    // What one window call received: its sample count and the options transcribe chose for it.
    struct Call {
        size_t samples;
        WindowOptions options;
    };
    std::vector<Call> calls;

    // Records the call and returns an empty WindowResult, so transcribe sees a window with no
    // tokens; the decoder state and the stop token are not touched.
    WindowResult executeMLInferenceWithTimings(std::span<const float> samples, const WindowOptions& options,
                                               TdtDecoderState&, std::stop_token) override {
        calls.push_back({samples.size(), options});
        return {};
    }
};

// Token strings of a result, in order. It dereferences tokenTimings, so it must only be given
// results that carry timings.
std::vector<std::string> tokensOf(const ASRResult& result) {
    std::vector<std::string> tokens;
    for (const auto& timing : *result.tokenTimings) tokens.push_back(timing.token);
    return tokens;
}

}  // namespace

TEST_F(AsrManagerTest, ModelsCloneAndCleanup) {
    platform::ScopedSystemLogRecorder log;
    const auto recognizer = AsrManager::create();
    TdtDecoderState state(2);
    const std::vector<float> samples(16000, 0.0f);
    // Before loadModels the recognizer cannot be used: it is not available, has no version and no
    // clone, and transcribe throws notInitialized, yet decoderLayerCount already reads 2.
    EXPECT_FALSE(recognizer->isAvailable());
    EXPECT_EQ(recognizer->decoderLayerCount(), 2);
    EXPECT_EQ(recognizer->modelVersion(), std::nullopt);
    EXPECT_EQ(recognizer->makeWorkerClone(), nullptr);
    EXPECT_EQ(failureKind([&] { recognizer->transcribe(std::span<const float>(samples), state); }),
              ASRError::Kind::notInitialized);

    const AsrModels models = loadScriptedModels(AsrModelVersion::v3);
    recognizer->loadModels(models);
    EXPECT_TRUE(log->contains("Loading AsrManager with provided models"));
    EXPECT_TRUE(log->contains("AsrManager loaded successfully with provided models"));
    EXPECT_TRUE(recognizer->isAvailable());
    // A worker clone shares the loaded joint model, encoder and vocabulary with its source but
    // gets a progress emitter of its own, so each reports progress separately.
    const auto clone = recognizer->makeWorkerClone();
    ASSERT_NE(clone, nullptr);
    EXPECT_TRUE(clone->isAvailable());
    EXPECT_EQ(clone->jointModel(), recognizer->jointModel());
    EXPECT_EQ(clone->encoderModel(), models.encoder);
    EXPECT_EQ(clone->vocabulary(), recognizer->vocabulary());
    EXPECT_NE(&clone->progressEmitter(), &recognizer->progressEmitter());

    // cleanup makes this recognizer unavailable again while its vocabulary stays at 8192 entries;
    // the clone made earlier is unaffected and stays available.
    recognizer->cleanup();
    EXPECT_TRUE(log->contains("AsrManager resources cleaned up"));
    EXPECT_FALSE(recognizer->isAvailable());
    EXPECT_EQ(recognizer->vocabulary()->size(), 8192u);
    EXPECT_EQ(failureKind([&] { recognizer->transcribe(std::span<const float>(samples), state); }),
              ASRError::Kind::notInitialized);
    EXPECT_TRUE(clone->isAvailable());

    // Models without an encoder leave a v3 recognizer unavailable, since v3 uses the split front
    // end. The 110m models load with one decoder layer instead of two.
    AsrModels withoutEncoder = models;
    withoutEncoder.encoder.reset();
    recognizer->loadModels(withoutEncoder);
    EXPECT_FALSE(recognizer->isAvailable());
    const auto small = AsrManager::create(ASRConfig::defaultConfig(), loadScriptedModels(AsrModelVersion::tdtCtc110m));
    EXPECT_TRUE(small->isAvailable());
    EXPECT_EQ(small->decoderLayerCount(), 1);
    small->waitForBackgroundWork();
    recognizer->waitForBackgroundWork();
}

TEST_F(AsrManagerTest, InputsAndPrewarmedCache) {
    const auto recognizer = AsrManager::create();
    // Creating a recognizer and waiting for its background work leaves five pooled arrays for each
    // of three shapes in the shared cache: 1 by 240000 float audio, a single int32, and 2 by 1 by
    // 640 float.
    recognizer->waitForBackgroundWork();
    EXPECT_EQ(sharedMLArrayCache().pooledCount({1, 240000}, Type::Float32), 5u);
    EXPECT_EQ(sharedMLArrayCache().pooledCount({1}, Type::Int32), 5u);
    EXPECT_EQ(sharedMLArrayCache().pooledCount({2, 1, 640}, Type::Float32), 5u);

    const auto a1 = std::make_shared<coreml::MLMultiArray>(std::vector<int64_t>{1}, Type::Float32);
    const auto b = std::make_shared<coreml::MLMultiArray>(std::vector<int64_t>{2}, Type::Float32);
    const auto a2 = std::make_shared<coreml::MLMultiArray>(std::vector<int64_t>{3}, Type::Float32);
    // The name a is given twice, so the provider keeps two names and the later a2 replaces a1.
    const auto provider = recognizer->createFeatureProvider({{"a", a1}, {"b", b}, {"a", a2}});
    EXPECT_EQ(provider->featureNames().size(), 2u);
    EXPECT_EQ(provider->featureValue("a")->multiArrayValue(), a2);

    std::vector<float> samples(2560);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);
    // audio_length reports the length passed in, or the sample count when none is passed, while
    // audio_signal carries every sample in both cases: with 1281 the length reads 1281, but index
    // 2559 still holds 2559.
    const auto input = recognizer->preparePreprocessorInput(samples);
    EXPECT_EQ(input->featureValue("audio_length")->multiArrayValue()->value(int64_t{0}), 2560.0);
    const auto signal = input->featureValue("audio_signal")->multiArrayValue();
    EXPECT_EQ(signal->shape(), (std::vector<int64_t>{1, 2560}));
    const auto shorter = recognizer->preparePreprocessorInput(samples, 1281);
    EXPECT_EQ(shorter->featureValue("audio_length")->multiArrayValue()->value(int64_t{0}), 1281.0);
    EXPECT_EQ(shorter->featureValue("audio_signal")->multiArrayValue()->value(int64_t{2559}), 2559.0);

    // The value fills every element, so index 5, the last one of the 2 by 3 array, reads 7.
    const auto scalar = AsrManager::createScalarArray(7, {2, 3}, Type::Int32);
    EXPECT_EQ(scalar->value(int64_t{5}), 7.0);

    // With padding on, 1281 samples are zero-padded up to 2560, two blocks of 1280, and the padded
    // length is returned. 239359 rounds up to 239360, while 239361, whose round-up would pass the
    // 240000-sample window, keeps its own length. With padding off, the length stays 1281.
    const auto [aligned, length] = AsrManager::frameAlignedAudio(std::vector<float>(1281, 1.0f), true);
    EXPECT_EQ(aligned.size(), 2560u);
    EXPECT_EQ(length, 2560);
    EXPECT_EQ(aligned[2559], 0.0f);
    EXPECT_EQ(AsrManager::frameAlignedAudio(std::vector<float>(239361), true).second, 239361);
    EXPECT_EQ(AsrManager::frameAlignedAudio(std::vector<float>(239359), true).second, 239360);
    EXPECT_EQ(AsrManager::frameAlignedAudio(std::vector<float>(1281), false).second, 1281);
}

TEST_F(AsrManagerTest, OneWindowOnTheScriptedModels) {
    const auto recognizer = AsrManager::create(ASRConfig::defaultConfig(), loadScriptedModels(AsrModelVersion::v3));
    recognizer->waitForBackgroundWork();
    const ScriptedAudio audio =
        ScriptedAudio(240000).set(2, 500, 0.9f, 1).set(3, 25, 0.7f, 1).set(5, 7883, 0.8f, 1).set(9, 33, 0.6f, 2);
    const size_t pooled = sharedMLArrayCache().pooledCount({1, 240000}, Type::Float32);
    TdtDecoderState state(2);
    // The 240000 samples make one 15 s window. The four placed tokens come back as text and
    // timings, the confidence is their mean of 0.75, performance metrics are left unset, and the
    // state keeps the last token id, 33, after the call.
    const ASRResult result = recognizer->transcribe(std::span<const float>(audio.samples()), state);
    // Token pieces that start with a space open a new word; the first piece's leading space is
    // dropped from the text, and "." joins the word before it.
    EXPECT_EQ(result.text, "w500s25. гг");
    EXPECT_EQ(tokensOf(result), (std::vector<std::string>{" w500", "s25", ".", " гг"}));
    const auto& timings = *result.tokenTimings;
    EXPECT_NEAR(timings[0].startTime, 0.08, 1e-9);
    EXPECT_NEAR(timings[2].startTime, 0.32, 1e-9);
    EXPECT_NEAR(timings[3].startTime, 0.64, 1e-9);
    EXPECT_NEAR(timings[3].endTime, 0.80, 1e-9);
    EXPECT_EQ(timings[1].tokenId, 25);
    EXPECT_NEAR(result.confidence, (0.9 + 0.7 + 0.8 + 0.6) / 4, 1e-6);
    EXPECT_EQ(result.duration, 15.0);
    EXPECT_FALSE(result.performanceMetrics);
    EXPECT_EQ(state.lastToken, 33);
    // The count equals the one read before transcribe, so the window's audio array went back to
    // the pool.
    EXPECT_EQ(sharedMLArrayCache().pooledCount({1, 240000}, Type::Float32), pooled);

    // Only the frames of the original length are decoded (no tail pass: it would read the last frames again).
    TdtDecoderState fresh(2);
    WindowOptions options;
    options.isLastChunk = false;
    options.originalLength = 2560;
    const auto window = recognizer->executeMLInferenceWithTimings(audio.samples(), options, fresh);
    EXPECT_EQ(window.encoderSequenceLength, 2);
    EXPECT_TRUE(window.hypothesis.ySequence.empty());
    options.originalLength = 6400;
    TdtDecoderState another(2);
    const auto longer = recognizer->executeMLInferenceWithTimings(audio.samples(), options, another);
    EXPECT_EQ(longer.hypothesis.ySequence, (std::vector<int>{500, 25}));
}

// For v2, the 110m model and the Japanese model, the audio is built with that version's blank id
// and the state with its decoder layer count. One token decodes as w600, and a Russian hint
// changes nothing, because script filtering runs only on v3; each ignored hint is logged once per
// version.
TEST_F(AsrManagerTest, VersionsDecodeWithTheirOwnBlankAndWidth) {
    platform::ScopedSystemLogRecorder log;
    for (const auto version : {AsrModelVersion::v2, AsrModelVersion::tdtCtc110m, AsrModelVersion::tdtJa}) {
        const auto recognizer = AsrManager::create(ASRConfig::defaultConfig(), loadScriptedModels(version));
        const ScriptedAudio audio = ScriptedAudio(51200, blankId(version)).set(4, 600, 0.9f, 1);
        TdtDecoderState state(decoderLayers(version));
        const auto plain = recognizer->transcribe(std::span<const float>(audio.samples()), state);
        EXPECT_EQ(plain.text, "w600") << caseName(version);
        TdtDecoderState again(decoderLayers(version));
        const auto hinted = recognizer->transcribe(std::span<const float>(audio.samples()), again, Language::russian);
        EXPECT_EQ(hinted.text, plain.text);
        recognizer->waitForBackgroundWork();
    }
    EXPECT_TRUE(
        log->contains("Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded "
                      "model is v2."));
    EXPECT_TRUE(
        log->contains("Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded "
                      "model is tdtCtc110m."));
    EXPECT_TRUE(
        log->contains("Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports "
                      "Latin/Cyrillic only; Japanese output is always kept."));
}

// Each case swaps in a broken encoder, reloads, and expects the exact error text, including the
// list of inputs offered when the encoder asks for one the recognizer cannot supply. The pool
// count is read before each call, so arrays borrowed for the failing window must come back even
// when transcribe throws. Reloading the good models afterwards must transcribe again, so a failure
// leaves nothing behind that blocks later calls.
TEST_F(AsrManagerTest, FrontEndFailures) {
    const AsrModels good = loadScriptedModels(AsrModelVersion::v3);
    const auto recognizer = AsrManager::create(ASRConfig::defaultConfig(), good);
    recognizer->waitForBackgroundWork();
    const ScriptedAudio audio = ScriptedAudio(240000).set(1, 700, 0.9f, 1);
    struct Case {
        std::string encoder;
        std::string description;
    };
    const std::vector<Case> cases = {
        {"EncoderNoLength", "ASR processing failed: Invalid encoder output length"},
        {"EncoderNoFrames", "ASR processing failed: Invalid encoder output"},
        {"EncoderExtraInput",
         "ASR processing failed: Missing required encoder input: speaker_hint. Available inputs: mel, mel_length, "
         "fallback inputs: audio_length, audio_signal"},
    };
    for (const Case& c : cases) {
        AsrModels broken = good;
        broken.encoder = coreml::MLModel::load(scriptedFrontEnd(c.encoder));
        recognizer->loadModels(broken);
        const size_t pooled = sharedMLArrayCache().pooledCount({1, 240000}, Type::Float32);
        TdtDecoderState state(2);
        try {
            recognizer->transcribe(std::span<const float>(audio.samples()), state);
            ADD_FAILURE() << c.encoder;
        } catch (const ASRError& error) {
            EXPECT_EQ(std::string(error.what()), c.description);
        }
        EXPECT_EQ(sharedMLArrayCache().pooledCount({1, 240000}, Type::Float32), pooled) << c.encoder;
    }
    recognizer->loadModels(good);
    TdtDecoderState state(2);
    EXPECT_EQ(recognizer->transcribe(std::span<const float>(audio.samples()), state).text, "w700");
}

// Each case uses a recording recognizer, so no model decodes and the result is empty text with
// confidence 0.1. Every accepted length goes out as one last-chunk window of 240000 samples with
// no actualAudioFrames. Its originalLength is the length rounded up to a multiple of 1280, for
// example 4800 to 5120 and 8000 to 8960, unless rounding would pass 240000, as with 239361 and
// 239999.
TEST_F(AsrManagerTest, SampleEntryWindowsAndLengths) {
    struct Case {
        size_t samples;
        int sampleRate;
        std::optional<int> originalLength;  // none: the call fails with invalidAudioData
    };
    const std::vector<Case> cases = {
        {4799, 16000, std::nullopt}, {4800, 16000, 5120},     {8000, 16000, 8960},     {1281, 4000, 2560},
        {239361, 16000, 239361},     {239999, 16000, 239999}, {240000, 16000, 240000}, {1280, 4000, 1280},
    };
    const AsrModels models = loadScriptedModels(AsrModelVersion::v3);
    for (const Case& c : cases) {
        ASRConfig config;
        config.sampleRate = c.sampleRate;
        const auto recognizer = std::make_shared<RecordingRecognizer>(config, models);
        recognizer->waitForBackgroundWork();
        // Asking for the stream opens a session before transcribe runs; the test then checks that
        // the single-window call left that same session open.
        const auto stream = recognizer->transcriptionProgressStream();
        TdtDecoderState state(2);
        const std::vector<float> samples(c.samples, 0.25f);
        // At 16 kHz, 4799 samples fail and 4800 pass, while at 4000 Hz even 1280 passes, so the
        // lower bound follows the configured rate; duration divides the sample count by that rate.
        if (!c.originalLength) {
            EXPECT_EQ(failureKind([&] { recognizer->transcribe(std::span<const float>(samples), state); }),
                      ASRError::Kind::invalidAudioData);
            continue;
        }
        const ASRResult result = recognizer->transcribe(std::span<const float>(samples), state);
        ASSERT_EQ(recognizer->calls.size(), 1u) << c.samples;
        EXPECT_EQ(recognizer->calls[0].samples, 240000u);
        EXPECT_EQ(recognizer->calls[0].options.originalLength, c.originalLength) << c.samples;
        EXPECT_EQ(recognizer->calls[0].options.actualAudioFrames, std::nullopt);
        EXPECT_TRUE(recognizer->calls[0].options.isLastChunk);
        EXPECT_DOUBLE_EQ(result.duration, static_cast<double>(c.samples) / c.sampleRate);
        EXPECT_EQ(result.text, "");
        EXPECT_EQ(result.confidence, 0.1f);
        // One window opens and closes no progress session.
        EXPECT_TRUE(recognizer->progressEmitter().isActive());
        EXPECT_EQ(recognizer->transcriptionProgressStream(), stream);
    }
}

TEST_F(AsrManagerTest, FileAndBufferEntries) {
    const auto recognizer = AsrManager::create(ASRConfig::defaultConfig(), loadScriptedModels(AsrModelVersion::v3));
    recognizer->waitForBackgroundWork();
    lorvane::testing::TemporaryFolder folder;

    // A buffer carries the scripted values exactly.
    const ScriptedAudio audio = ScriptedAudio(64000).set(6, 800, 0.9f, 1);
    // The buffer is mono float at 16 kHz with all 64000 scripted samples copied in, so it must
    // decode to the same single token as the samples themselves.
    auto buffer = *platform::PCMBuffer::make(platform::AudioFormat::monoFloat(16000), 64000);
    std::copy(audio.samples().begin(), audio.samples().end(), buffer.floatChannelData(0));
    buffer.setFrameLength(64000);
    TdtDecoderState state(2);
    EXPECT_EQ(recognizer->transcribe(buffer, state).text, "w800");

    // A 10 s file reads as the converter reads it.
    std::vector<float> tone(160000);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * static_cast<float>(std::sin(i * 0.05));
    const auto wav = AudioWAV::data(tone, 16000, false);
    lorvane::testing::writeFile(folder / "tone.wav", std::string(wav.begin(), wav.end()));
    TdtDecoderState fileState(2);
    const ASRResult fromFile = recognizer->transcribe(folder / "tone.wav", fileState);
    const std::vector<float> converted = recognizer->audioConverter().resampleAudioFile(folder / "tone.wav");
    TdtDecoderState samplesState(2);
    const ASRResult fromSamples = recognizer->transcribe(std::span<const float>(converted), samplesState);
    EXPECT_EQ(fromFile.text, fromSamples.text);
    EXPECT_EQ(fromFile.tokenTimings, fromSamples.tokenTimings);
    EXPECT_DOUBLE_EQ(fromFile.duration, 10.0);

    // A path with no file behind it throws; the exception type is not checked here.
    EXPECT_ANY_THROW(recognizer->transcribe(folder / "missing.wav", fileState));
}

TEST_F(AsrManagerTest, ProgressSessions) {
    ProgressEmitter emitter;
    emitter.report(0.5);  // no session: dropped
    const auto stream = emitter.ensureSession();
    EXPECT_EQ(emitter.ensureSession(), stream);
    emitter.report(-0.5);
    emitter.report(1.7);
    emitter.report(0.25);
    emitter.finishSession();
    EXPECT_EQ(stream->drain(), (std::deque<double>{0.0, 0.0, 1.0, 0.25, 1.0}));
    emitter.finishSession();  // nothing open: nothing happens
    emitter.report(0.3);

    const auto next = emitter.ensureSession();
    EXPECT_NE(next, stream);
    emitter.failSession(std::make_exception_ptr(ASRError::invalidAudioData()));
    EXPECT_EQ(next->next(), 0.0);
    EXPECT_THROW(next->next(), ASRError);
    EXPECT_FALSE(emitter.isActive());
}
