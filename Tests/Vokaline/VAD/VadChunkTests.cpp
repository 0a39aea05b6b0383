// One detector step and whole signals, on the scripted models: the
// probability is the chunk's first sample, the hidden state counts steps and
// the cell state adds up the context samples the model was given.
#include "Platform/Audio/AudioFileError.h"
#include "Platform/Log/RecordingSystemLog.h"
#include "Support/TestEnvironment.h"
#include "VadTestSupport.h"
#include "Vokaline/Shared/AudioConverter.h"
#include "Vokaline/VAD/VadError.h"
#include "Vokaline/VAD/VadManager.h"
#include "TestPaths.h"

#include <cmath>
#include <limits>
#include <numeric>
#include <thread>

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::scriptedSignal;
using lorvane::testing::scriptedVadModel;
namespace fs = std::filesystem;

namespace {

// Sample i is 0.5 + i / 100000: distinct, and the first one reads as 0.5.
std::vector<float> slowlyRising(size_t count) {
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i) samples[i] = 0.5f + static_cast<float>(i) / 100000.0f;
    return samples;
}

std::vector<float> repeatedSamples(float value, size_t count) { return std::vector<float>(count, value); }

// a is taken by value so it can be appended to and returned.
std::vector<float> concatenated(std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A detector with the default config on the scripted model of the given name.
VadManager scriptedDetector(const std::string& model = "ScriptedVad") {
    return VadManager(VadConfig::defaultConfig(), scriptedVadModel(model));
}

}  // namespace

TEST(VadChunk, ChunksAreBroughtToExactlyOneModelStep) {
    const auto many = slowlyRising(5000);
    struct Case {
        const char* name;
        std::vector<float> chunk;
        float probability;
        std::vector<float> context;
    };
    // Each chunk is brought to 4096 samples: longer ones are cut and shorter ones padded with
    // their last sample. An empty one is zeros. The output context is the last 64 samples of that
    // chunk, such as samples 4032–4095 in both the 4096 and the 5000 case.
    const std::vector<Case> cases = {
        {"4096 samples", slowlyRising(4096), 0.5f, {many.begin() + 4032, many.begin() + 4096}},
        {"5000 samples are cut", many, 0.5f, {many.begin() + 4032, many.begin() + 4096}},
        {"1000 samples are padded with the last", slowlyRising(1000), 0.5f, repeatedSamples(many[999], 64)},
        {"an empty chunk is silence", {}, 0.0f, repeatedSamples(0.0f, 64)},
    };
    auto detector = scriptedDetector();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const VadResult first = detector.processChunk(c.chunk);
        EXPECT_EQ(first.probability, c.probability);
        EXPECT_EQ(first.outputState.context, c.context);
        // A first step from the initial state counts one.
        EXPECT_EQ(first.outputState.hiddenState, repeatedSamples(1.0f, 128));
        EXPECT_GE(first.processingTime, 0.0);

        // The next step's model input starts with that context.
        const VadResult second = detector.processChunk(repeatedSamples(0.25f, 4096), first.outputState);
        EXPECT_EQ(second.outputState.cellState, concatenated(c.context, repeatedSamples(0.0f, 64)));
        EXPECT_EQ(second.outputState.hiddenState, repeatedSamples(2.0f, 128));
        EXPECT_EQ(second.probability, 0.25f);
    }
}

TEST(VadChunk, TheCallersStateReachesTheModel) {
    auto detector = scriptedDetector();
    const auto chunk = repeatedSamples(0.1f, 4096);
    // A hidden state of 7 becomes 8 after one step. The context is added element by element onto
    // the first 64 of the 128 cell entries of −1.
    VadState state{repeatedSamples(7.0f, 128), repeatedSamples(-1.0f, 128), slowlyRising(64)};
    const VadResult result = detector.processChunk(chunk, state);
    EXPECT_EQ(result.outputState.hiddenState, repeatedSamples(8.0f, 128));
    std::vector<float> cell = repeatedSamples(-1.0f, 128);
    for (size_t i = 0; i < 64; ++i) cell[i] += state.context[i];
    EXPECT_EQ(result.outputState.cellState, cell);

    // No state is the initial one.
    const VadResult withInitial = detector.processChunk(chunk, VadState::initial());
    const VadResult withNone = detector.processChunk(chunk);
    EXPECT_EQ(withNone.probability, withInitial.probability);
    EXPECT_EQ(withNone.outputState, withInitial.outputState);
}

TEST(VadChunk, StatesOfOtherLengthsGoInAsFarAsTheyFit) {
    auto detector = scriptedDetector();
    // Longer vectors are cut, shorter ones leave zeros behind them.
    VadState state{repeatedSamples(3.0f, 200), repeatedSamples(2.0f, 10), repeatedSamples(0.5f, 100)};
    // The 200 hidden values of 3 are cut to 128 and step to 4. The ten cell values of 2 are
    // zero-filled to 128. The first 64 of the 100 context values, 0.5 each, are added on top,
    // giving ten of 2.5, then 54 of 0.5, then 64 zeros.
    const VadResult result = detector.processChunk(repeatedSamples(0.0f, 4096), state);
    EXPECT_EQ(result.outputState.hiddenState, repeatedSamples(4.0f, 128));
    std::vector<float> cell = concatenated(repeatedSamples(2.5f, 10), repeatedSamples(0.5f, 54));
    cell.resize(128, 0.0f);
    EXPECT_EQ(result.outputState.cellState, cell);

    // An empty state goes in as all zeros, so the step count starts at one.
    const VadResult empty = detector.processChunk(repeatedSamples(0.0f, 4096), VadState{});
    EXPECT_EQ(empty.outputState.hiddenState, repeatedSamples(1.0f, 128));
    EXPECT_EQ(empty.outputState.cellState, repeatedSamples(0.0f, 128));
}

TEST(VadChunk, VoiceStartsAtTheThreshold) {
    auto detector = scriptedDetector();
    // Voice means probability at or above the threshold: the threshold itself is voice, the float
    // just below is not, and NaN never is because every comparison with NaN is false.
    const float threshold = VadConfig::defaultConfig().defaultThreshold;
    const struct {
        float sample;
        bool voice;
    } cases[] = {
        {threshold, true},
        {std::nextafter(threshold, 0.0f), false},
        {1.0f, true},
        {std::numeric_limits<float>::quiet_NaN(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sample);
        const VadResult result = detector.processChunk(repeatedSamples(c.sample, 4096));
        if (std::isnan(c.sample)) {
            EXPECT_TRUE(std::isnan(result.probability)) << "the scripted model passes NaN on";
        } else {
            EXPECT_EQ(result.probability, c.sample);
        }
        EXPECT_EQ(result.isVoiceActive, c.voice);
    }
}

TEST(VadChunk, WholeSignalsGoChunkByChunkWithTheStateCarried) {
    auto detector = scriptedDetector();
    // Exactly 4096 samples make one chunk.
    EXPECT_EQ(detector.processAudioSamples(slowlyRising(4096)).size(), 1u);

    auto samples = slowlyRising(4097);
    // One more sample starts a second chunk, padded with that sample.
    samples[4096] = 0.75f;
    const auto results = detector.processAudioSamples(samples);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].probability, 0.5f);
    EXPECT_EQ(results[1].probability, 0.75f);
    EXPECT_EQ(results[1].outputState.context, repeatedSamples(0.75f, 64)) << "the lone sample fills its chunk";
    // Reaching 2 shows the first chunk's state was carried into the second.
    EXPECT_EQ(results[1].outputState.hiddenState, repeatedSamples(2.0f, 128));
    EXPECT_EQ(detector.process(std::span<const float>(samples)).size(), 2u);

    // scriptedSignal builds one chunk per value, each read as that probability.
    const auto scripted = detector.processAudioSamples(scriptedSignal({0.1f, 0.9f, 0.3f}));
    std::vector<float> probabilities;
    for (const auto& r : scripted) probabilities.push_back(r.probability);
    EXPECT_EQ(probabilities, (std::vector<float>{0.1f, 0.9f, 0.3f}));

    // An empty signal never reaches the model, so no model is needed.
    VadManager withoutModel(true, VadConfig::defaultConfig());
    EXPECT_FALSE(withoutModel.isAvailable());
    EXPECT_TRUE(withoutModel.processAudioSamples({}).empty());
    EXPECT_TRUE(detector.processAudioSamples({}).empty());
}

TEST(VadChunk, FilesAndBuffersAreConvertedToSixteenKilohertzMonoFirst) {
    auto detector = scriptedDetector();
    const AudioConverter converter;
    // Compares probability and state per chunk; requiring more than one chunk keeps two
    // single-chunk results from passing trivially.
    const auto expectSame = [](const std::vector<VadResult>& got, const std::vector<VadResult>& want) {
        ASSERT_EQ(got.size(), want.size());
        ASSERT_GT(got.size(), 1u);
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].probability, want[i].probability) << i;
            EXPECT_EQ(got[i].outputState, want[i].outputState) << i;
        }
    };

    const fs::path file = fs::path(VOKALINE_AUDIO_FIXTURES_DIR) / "tone-44k-stereo.wav";  // 2 s, 44.1 kHz stereo
    // 32000 / 4096 = 7.8, rounded up to eight chunks.
    const auto fromFile = detector.process(file);
    EXPECT_EQ(fromFile.size(), 8u) << "32000 samples at 16 kHz";
    expectSame(fromFile, detector.processAudioSamples(converter.resampleAudioFile(file)));

    // Half a second of 44.1 kHz stereo float, with a different tone per channel, so the downmix is
    // not a copy of one channel.
    const platform::AudioFormat format{44100, 2, platform::SampleType::float32, false};
    auto buffer = platform::PCMBuffer::make(format, 22050);
    ASSERT_TRUE(buffer);
    buffer->setFrameLength(22050);
    for (int channel = 0; channel < 2; ++channel) {
        float* samples = buffer->floatChannelData(channel);
        for (int i = 0; i < 22050; ++i) samples[i] = 0.5f + 0.4f * std::sin(0.001f * i * (channel + 1));
    }
    expectSame(detector.process(*buffer), detector.processAudioSamples(converter.resampleBuffer(*buffer)));

    // Unreadable input fails with the converter's error.
    EXPECT_THROW(detector.process(fs::path("/nonexistent/recording.wav")), platform::AudioFileError);
    lorvane::testing::TemporaryFolder folder;
    lorvane::testing::writeFile(folder.path() / "notes.wav", "these are no audio samples at all");
    EXPECT_THROW(detector.process(folder.path() / "notes.wav"), platform::AudioFileError);
}

TEST(VadChunk, OutputsAreFoundByNameInAnyLetterCase) {
    auto plain = scriptedDetector();
    // This model names its outputs in other letter cases, and must give the same result.
    auto renamed = scriptedDetector("ScriptedVadOtherCase");
    VadState state{repeatedSamples(1.5f, 128), repeatedSamples(0.5f, 128), slowlyRising(64)};
    const auto want = plain.processChunk(slowlyRising(4096), state);
    const auto got = renamed.processChunk(slowlyRising(4096), state);
    EXPECT_EQ(got.probability, want.probability);
    EXPECT_EQ(got.outputState, want.outputState);
}

TEST(VadChunk, ModelFailuresAreReportedAndLeaveTheDetectorUsable) {
    // Each expected description holds this prefix twice. substr(25) drops the first copy, the 25
    // characters of "Model processing failed: ", to give the logged line.
    const std::string prefix = "Model processing failed: Model processing failed: ";
    struct Case {
        const char* model;
        std::string description;
        std::string firstLine;  // logged before the "Model processing failed: " line
    };
    const std::vector<Case> cases = {
        {"ScriptedVadNoVadOutput", prefix + "No VAD output", "No vad output found"},
        {"ScriptedVadNoHiddenOutput", prefix + "No new hidden state output", "No new hidden state output found"},
        {"ScriptedVadNoCellOutput", prefix + "No new cell state output", "No new cell state output found"},
        {"ScriptedVadHalfOutput", prefix + "Output vad_output has data type 65552 (Float16); only Float32 is read", ""},
        {"ScriptedVadShortState", prefix + "Output new_hidden_state has 64 elements; 128 are read", ""},
    };
    // The hidden state starts at 2, so the sound model later yields 3 from the same state.
    const VadState state{repeatedSamples(2.0f, 128), repeatedSamples(0.0f, 128), repeatedSamples(0.0f, 64)};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        auto detector = scriptedDetector(c.model);
        platform::ScopedSystemLogRecorder log;
        try {
            detector.processChunk(repeatedSamples(0.5f, 4096), state);
            ADD_FAILURE() << "no error";
        } catch (const VadError& error) {
            EXPECT_EQ(error.kind(), VadError::Kind::modelProcessingFailed);
            EXPECT_EQ(error.what(), c.description);
        }
        std::vector<std::string> lines = {"Model processing failed: " + c.description.substr(25)};
        // A missing output logs a line of its own before the shared failure line; a wrong type or
        // size logs only the failure line.
        if (!c.firstLine.empty()) lines.insert(lines.begin(), c.firstLine);
        EXPECT_EQ(log->messages("VadManager"), lines);
        // The last line is logged at error level.
        EXPECT_TRUE(log->contains(platform::SystemLogType::error, lines.back()));

        // The same state works on a sound model afterwards.
        detector.setVadModel(scriptedVadModel());
        EXPECT_EQ(detector.processChunk(repeatedSamples(0.5f, 4096), state).outputState.hiddenState, repeatedSamples(3.0f, 128));
    }
}

TEST(VadChunk, PredictionErrorsAndAMissingModel) {
    // A model of another interface: the runtime refuses the inputs.
    auto other = VadManager(VadConfig::defaultConfig(),
                            coreml::MLModel::load(fs::path(VOKALINE_MODEL_BUNDLES_DIR) / "valid.mlmodelc"));
    // A bundle of another interface makes the prediction itself fail; only the fixed prefix of the
    // runtime's message is checked.
    try {
        other.processChunk(repeatedSamples(0.5f, 4096));
        ADD_FAILURE() << "no error";
    } catch (const VadError& error) {
        EXPECT_EQ(error.kind(), VadError::Kind::modelProcessingFailed);
        EXPECT_TRUE(std::string(error.what()).starts_with("Model processing failed: ")) << error.what();
        EXPECT_FALSE(error.message().empty());
    }

    // A detector built without a model keeps its config but processes nothing, failing as
    // notInitialized.
    VadManager empty(true, VadConfig{0.5f, true, coreml::MLComputeUnits::cpuOnly});
    EXPECT_EQ(empty.currentConfig(), (VadConfig{0.5f, true, coreml::MLComputeUnits::cpuOnly}));
    try {
        empty.processChunk(repeatedSamples(0.5f, 4096));
        ADD_FAILURE() << "no error";
    } catch (const VadError& error) {
        EXPECT_EQ(error.kind(), VadError::Kind::notInitialized);
        EXPECT_STREQ(error.what(), "VAD system not initialized");
    }
    // A non-empty signal fails too, unlike the empty one that never reaches the model.
    EXPECT_THROW(empty.processAudioSamples(repeatedSamples(0.5f, 10)), VadError);
}

TEST(VadChunk, CallersOnSeveralThreadsKeepTheirOwnStates) {
    auto detector = scriptedDetector();
    std::vector<std::vector<float>> signals;
    for (int t = 0; t < 4; ++t) {
        std::vector<float> probabilities;
        // (t × 40 + i) mod 97, divided by 97, gives each thread its own run of values in [0, 1).
        for (int i = 0; i < 40; ++i) probabilities.push_back(static_cast<float>((t * 40 + i) % 97) / 97.0f);
        signals.push_back(scriptedSignal(probabilities));
    }
    std::vector<std::vector<VadResult>> alone, together(signals.size());
    // Results from one call at a time are the reference for the concurrent run.
    for (const auto& signal : signals) alone.push_back(detector.processAudioSamples(signal));
    std::vector<std::thread> threads;
    for (size_t t = 0; t < signals.size(); ++t) {
        // together is sized up front, so each thread writes only its own slot and none
        // reallocates.
        threads.emplace_back([&, t] { together[t] = detector.processAudioSamples(signals[t]); });
    }
    for (auto& thread : threads) thread.join();
    for (size_t t = 0; t < signals.size(); ++t) {
        ASSERT_EQ(together[t].size(), alone[t].size());
        for (size_t i = 0; i < alone[t].size(); ++i) {
            EXPECT_EQ(together[t][i].probability, alone[t][i].probability);
            EXPECT_EQ(together[t][i].outputState, alone[t][i].outputState);
        }
    }
}
