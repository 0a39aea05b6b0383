/*
 * Exercises SortformerDiarizer against fixture Core ML models that light speaker slot s for a sine
 * tone at tones[s], so every expected number can be worked out from the audio. Audio enters in
 * streaming form or offline through processComplete, and both must give the same predictions. In
 * streaming form, addAudio buffers 128-value mel frames, process runs every complete chunk, and
 * finalizeSession commits the remaining look-ahead. The tests follow the lifecycle: initialize
 * installs models and restarts the stream, reset and cleanup clear it, and enrolment seeds the
 * streaming state and names a slot. The timeline is one shared object that survives
 * re-initialisation and cleanup, while state() and buffers() return snapshots.
 */
#include "Platform/CoreML/MLModelError.h"
#include "Platform/Log/RecordingSystemLog.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/Diarizer/Sortformer/SortformerDiarizer.h"
#include "Vokaline/Diarizer/Sortformer/SortformerError.h"
#include "Vokaline/Diarizer/Sortformer/SortformerFeatureLoader.h"
#include "Vokaline/Diarizer/Sortformer/SortformerTestSupport.h"
#include "Vokaline/Shared/AudioConverter.h"
#include "Vokaline/Shared/AudioConverterError.h"
#include "Vokaline/Shared/AudioWAV.h"
#include "Vokaline/Support/AudioTestSupport.h"
#include "TestPaths.h"
#include "Vokaline/Support/FixtureFolders.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace vokaline;
namespace fs = std::filesystem;
using lorvane::testing::sortformerFixtures;

namespace {

// The fixture model lights slot s for a tone at tones[s] and no slot for silence.
constexpr double tones[] = {187, 374, 655, 1055};

// A half-amplitude sine at 16 kHz, the diarizer's target rate, so no resampling is involved.
std::vector<float> slotTone(int slot, size_t samples) { return test::sine(tones[slot], 16000, samples, 0.5f); }

// Takes the left side by value and appends to it, so chains such as tone + silence + tone build a
// fresh vector without touching the right-hand operands.
std::vector<float> operator+(std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<float> silentSamples(size_t samples) { return std::vector<float>(samples, 0.0f); }

// Models are loaded from the shared fixture folder and built for the given config; the
// high-context tests pass both a high-context config and a high-context bundle.
SortformerModels fixtureModels(const SortformerConfig& config = SortformerConfig::defaultPreset(),
                               const fs::path& bundle = "repository/Sortformer_v2.1.mlmodelc") {
    return SortformerModels(config, coreml::MLModel::load(sortformerFixtures / bundle), 0.25);
}

const std::string notInitialized = "Sortformer diarizer not initialized. Call initialize() first.";

// Each test records the system log for its whole run; lines() returns only the messages of the
// pipeline's log category.
class SortformerDiarizerTest : public ::testing::Test {
protected:
    // A diarizer with the fixture model installed.
    std::unique_ptr<SortformerDiarizer> ready(const SortformerConfig& config = SortformerConfig::defaultPreset()) {
        auto diarizer = std::make_unique<SortformerDiarizer>(config);
        diarizer->initialize(fixtureModels(config));
        return diarizer;
    }
    std::vector<std::string> lines() { return log->messages("SortformerDiarizerPipeline"); }

    platform::ScopedSystemLogRecorder log;
};

}  // namespace

TEST_F(SortformerDiarizerTest, CreationPropertiesAndInstallation) {
    DiarizerTimelineConfig timelineConfig = DiarizerTimelineConfig::defaultPreset(2, 0.1f);
    timelineConfig.onsetThreshold = 0.6f;
    timelineConfig.minFramesOn = 3;
    SortformerDiarizer diarizer(SortformerConfig::defaultPreset(), timelineConfig);
    DiarizerTimelineConfig expected = timelineConfig;
    // The diarizer replaces the timeline's requested two speakers with the model's four and keeps
    // every other timeline setting.
    expected.numSpeakers = 4;
    EXPECT_EQ(diarizer.timeline()->config(), expected);
    EXPECT_EQ(diarizer.targetSampleRate(), 16000);
    EXPECT_EQ(diarizer.numSpeakers(), 4);
    // 12.50000027939678 is 1 / 0.08f computed in double: 0.08 as a float lies just below 0.08, so
    // the rate lies just above 12.5.
    EXPECT_EQ(*diarizer.modelFrameHz(), 12.50000027939678);
    EXPECT_FALSE(diarizer.isAvailable());

    SortformerConfig invalid = SortformerConfig::defaultPreset();
    invalid.fifoLen = -2;
    // An invalid config is refused while constructing, with validate's message.
    EXPECT_EQ(test::sortformerFailure([&] { SortformerDiarizer{invalid}; }),
              "Configuration error: fifoLen must be at least 0, got -2");

    // Installing starts a new stream: fresh state, no speakers.
    const auto timeline = diarizer.timeline();
    diarizer.initialize(fixtureModels());
    EXPECT_TRUE(diarizer.isAvailable());
    EXPECT_EQ(lines(), std::vector<std::string>{"Sortformer initialized with pre-loaded models"});
    diarizer.process(slotTone(1, 40000), std::nullopt);
    ASSERT_FALSE(timeline->speakers().empty());
    EXPECT_GT(diarizer.state().fifoLength, 0);
    // A second initialize restarts the stream while the timeline object is kept: speakers, FIFO,
    // frame count and feature buffer all return to empty.
    diarizer.initialize(fixtureModels());
    EXPECT_TRUE(timeline->speakers().empty());
    EXPECT_EQ(diarizer.state().fifoLength, 0);
    EXPECT_EQ(diarizer.numFramesProcessed(), 0);
    EXPECT_TRUE(diarizer.buffers().features.empty());

    // state() is a copy.
    diarizer.process(slotTone(1, 40000), std::nullopt);
    // Changing the copy must not reach the diarizer's own FIFO.
    SortformerStreamingState copy = diarizer.state();
    copy.fifo.clear();
    EXPECT_FALSE(diarizer.state().fifo.empty());

    // cleanup() releases the model and empties the same timeline.
    diarizer.cleanup();
    EXPECT_FALSE(diarizer.isAvailable());
    // The pointer still names the same timeline object, so anyone holding it sees it emptied.
    EXPECT_EQ(diarizer.timeline(), timeline);
    EXPECT_TRUE(timeline->speakers().empty());
    EXPECT_EQ(timeline->numFrames(), 0);
    EXPECT_TRUE(diarizer.state().meanSilenceEmbedding.empty());
    EXPECT_TRUE(log->contains("Sortformer resources cleaned up"));
}

TEST_F(SortformerDiarizerTest, InitializeFromAPackage) {
    SortformerDiarizer diarizer;
    diarizer.initialize(sortformerFixtures / "package" / "Sortformer_v2.1.mlpackage");
    EXPECT_TRUE(diarizer.isAvailable());
    const auto first = lines();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], "Initializing Sortformer diarizer (combined pipeline mode)");
    EXPECT_TRUE(first[1].starts_with("Sortformer initialized in ")) << first[1];
    // Only the prefix is fixed; the length check pins the time to two decimals and a single
    // whole-second digit.
    EXPECT_EQ(first[1].size(), std::string("Sortformer initialized in 0.00s").size()) << first[1];

    // A failing load changes nothing.
    diarizer.process(slotTone(0, 40000), std::nullopt);
    const int64_t frames = diarizer.numFramesProcessed();
    const auto buffered = diarizer.buffers().features;
    // A broken package throws MLModelError, and the previously installed model, the buffered
    // features and the frame count stay as they were.
    EXPECT_THROW(diarizer.initialize(sortformerFixtures / "package" / "Broken.mlpackage"), coreml::MLModelError);
    EXPECT_TRUE(diarizer.isAvailable());
    EXPECT_EQ(diarizer.numFramesProcessed(), frames);
    EXPECT_EQ(diarizer.buffers().features, buffered);
}

TEST_F(SortformerDiarizerTest, StreamingNumbersOnTheContinuousGrid) {
    auto diarizer = ready();
    const auto audio = slotTone(1, 17000);
    diarizer->addAudio(std::span(audio).first(16000));
    // Frame count here follows (samples − 256) / 160 + 1: (16000 − 256) / 160 + 1 = 99 frames,
    // each holding 128 mel values.
    EXPECT_EQ(diarizer->buffers().features.size(), size_t(99) * 128);
    EXPECT_FALSE(diarizer->process().has_value());
    // Frame 103's 512-sample frame ends at sample 16736: the first chunk needs it.
    diarizer->addAudio(std::span(audio).subspan(16000, 735));
    EXPECT_FALSE(diarizer->process().has_value());
    diarizer->addAudio(std::span(audio).subspan(16735, 1));
    EXPECT_TRUE(diarizer->process().has_value());

    auto other = ready();
    const auto update = other->process(audio, std::nullopt);
    ASSERT_TRUE(update.has_value());
    // One chunk ran: its 6 core frames are final and its 7 right-context frames tentative.
    EXPECT_EQ(update->chunkResult.finalizedFrameCount, 6);
    EXPECT_EQ(update->chunkResult.tentativeFrameCount, 7);
    EXPECT_EQ(update->chunkResult.startFrame, 0);
    const auto buffers = other->buffers();
    // 17000 samples give 105 frames. The buffer keeps those from frame 40 on, the left context of
    // the next chunk whose core starts at 48. So 105 − 40 = 65 frames remain, and startFeat 8
    // points at that core.
    EXPECT_EQ(buffers.features.size(), size_t(65) * 128);
    EXPECT_EQ(buffers.startFeat, 8);
    EXPECT_EQ(buffers.chunkIndex, 1);
    EXPECT_EQ(other->numFramesProcessed(), 6);
}

TEST_F(SortformerDiarizerTest, WithoutAModelAudioIsBufferedAndEveryStepIsRefused) {
    SortformerDiarizer diarizer;
    EXPECT_EQ(test::sortformerFailure([&] { diarizer.process(); }), notInitialized);
    const auto audio = slotTone(0, 20000);
    diarizer.addAudio(audio);
    // Without a model the audio still becomes features: (20000 − 256) / 160 + 1 = 124 frames.
    EXPECT_EQ(diarizer.buffers().features.size(), size_t((20000 - 256) / 160 + 1) * 128);
    EXPECT_EQ(test::sortformerFailure([&] { diarizer.process(audio, std::nullopt); }), notInitialized);
    // process with audio appends it before refusing, so both calls count: 2 × 20000.
    EXPECT_EQ(diarizer.buffers().realSamplesReceived, 40000);
    EXPECT_EQ(test::sortformerFailure([&] { diarizer.finalizeSession(); }), notInitialized);
    EXPECT_EQ(test::sortformerFailure([&] { diarizer.processComplete(audio, std::nullopt, std::nullopt, true, {}); }),
              notInitialized);
    EXPECT_EQ(test::sortformerFailure([&] { diarizer.enrollSpeaker(audio, std::nullopt, "Ann", false); }),
              notInitialized);
    // An empty sample needs no model.
    EXPECT_EQ(diarizer.enrollSpeaker({}, std::nullopt, std::nullopt, false), nullptr);
    EXPECT_TRUE(log->contains("Failed to enroll speaker (no name) because no speech detected"));
}

TEST_F(SortformerDiarizerTest, SampleRatesAreNormalisedBeforeAnythingIsAppended) {
    const auto audio = slotTone(2, 24000) + silentSamples(3000) + slotTone(3, 9000);
    SortformerDiarizer plain, stated;
    plain.addAudio(audio);
    // Stating 16 kHz gives the same features as stating no rate.
    stated.addAudio(audio, 16000.0);
    EXPECT_EQ(stated.buffers().features, plain.buffers().features);

    const auto high = test::sine(655, 48000, 72000, 0.5f);
    SortformerDiarizer resampled, converted;
    resampled.addAudio(high, 48000.0);
    converted.addAudio(AudioConverter(16000.0, false).resample(high, 48000.0));
    // 48 kHz input goes through the same resampling as AudioConverter, so the features match
    // exactly.
    EXPECT_EQ(resampled.buffers().features, converted.buffers().features);
    EXPECT_FALSE(resampled.buffers().features.empty());

    EXPECT_THROW(resampled.addAudio(high, -1.0), AudioConverterError);
    EXPECT_THROW(resampled.process(high, -1.0), AudioConverterError);
    // A negative rate throws before anything is appended, so the count stays at 72000 / 3 = 24000
    // from the first call.
    EXPECT_EQ(resampled.buffers().realSamplesReceived, 24000);
}

TEST_F(SortformerDiarizerTest, AnyPieceSizesGiveTheOfflineResult) {
    // About 20 s: each slot in turn with gaps of silence. At this length the
    // last chunk's right context ends in the end padding.
    std::vector<float> audio;
    for (int round = 0; round < 4; ++round)
        for (int slot = 0; slot < 4; ++slot) audio = audio + slotTone(slot, 16000) + silentSamples(4000);
    // The rounds build 4 × 4 × 20000 = 320000 samples before the cut.
    audio.resize(315888);

    auto offline = ready();
    const auto reference = offline->processComplete(audio, std::nullopt, std::nullopt, true, {});
    const auto expected = reference->finalizedPredictions();
    // finalizedPredictions holds four values per frame, one per slot.
    ASSERT_EQ(offline->numFramesProcessed(), int64_t(expected.size() / 4));
    ASSERT_GT(expected.size(), 200u * 4);

    // Pieces range from 100 samples up to one larger than the whole recording, so a piece can end
    // anywhere relative to a frame or a chunk.
    for (size_t piece : {size_t{100}, size_t{1600}, size_t{16000}, size_t{320000}}) {
        SCOPED_TRACE(piece);
        auto diarizer = ready();
        for (size_t at = 0; at < audio.size(); at += piece) {
            diarizer->addAudio(std::span(audio).subspan(at, std::min(piece, audio.size() - at)));
            // Calling process after every piece, even when no chunk is complete, must not change
            // the outcome.
            diarizer->process();
        }
        ASSERT_TRUE(diarizer->finalizeSession().has_value());
        EXPECT_EQ(diarizer->numFramesProcessed(), offline->numFramesProcessed());
        const auto predictions = diarizer->timeline()->finalizedPredictions();
        ASSERT_EQ(predictions.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(predictions[i], expected[i], 1e-5f) << i;
        // finalizeSession leaves nothing tentative.
        EXPECT_EQ(diarizer->timeline()->numTentativeFrames(), 0);
    }

    // The live frames are the whole recording's.
    SortformerDiarizer live;
    // Without a model, 1234-sample pieces of the first 50000 samples must give the frames a loader
    // computes from all 50000 at once. The live buffer may hold fewer frames, so only the frames
    // it has are compared.
    for (size_t at = 0; at < 50000; at += 1234)
        live.addAudio(std::span(audio).subspan(at, std::min<size_t>(1234, 50000 - at)));
    const auto frames = live.buffers().features;
    const SortformerFeatureLoader loader(SortformerConfig::defaultPreset(), std::span(audio).first(50000));
    ASSERT_LE(frames.size(), loader.featSeq.size());
    for (size_t i = 0; i < frames.size(); ++i) ASSERT_NEAR(frames[i], loader.featSeq[i], 1e-5f) << i;
}

TEST_F(SortformerDiarizerTest, FinalizeSessionCommitsTheLookAhead) {
    // Drained by the end of stream: 39568 samples give 246 complete frames, and
    // 248 with the end padding, enough for a fourth chunk. Its look-ahead becomes final.
    auto diarizer = ready();
    diarizer->addAudio(slotTone(1, 39568));
    EXPECT_EQ(diarizer->buffers().features.size(), size_t(246) * 128);
    // Chunk k needs frames up to k × 48 + 104, so the fourth (k = 3) needs 3 × 48 + 104 = 248, two
    // more than the 246 buffered.
    const auto update = diarizer->finalizeSession();
    ASSERT_TRUE(update.has_value());
    const auto timeline = diarizer->timeline();
    EXPECT_EQ(timeline->numTentativeFrames(), 0);
    EXPECT_EQ(diarizer->numFramesProcessed(), timeline->numFinalizedFrames());
    // Four chunks give 4 × 6 core frames, and the end of stream also commits the fourth chunk's 7
    // look-ahead frames: 31 final frames in one update.
    EXPECT_EQ(diarizer->numFramesProcessed(), 6 * 4 + 7);
    EXPECT_EQ(update->chunkResult.finalizedFrameCount, 6 * 4 + 7);
    // A second finalize has nothing left and returns no update.
    EXPECT_FALSE(diarizer->finalizeSession().has_value());

    // Right after a step that left no further chunk: the timeline's look-ahead is committed.
    auto stepped = ready();
    stepped->process(slotTone(1, 17000), std::nullopt);
    const auto tentative = stepped->timeline()->tentativePredictions();
    // One chunk's seven look-ahead frames for four slots make 28 values.
    ASSERT_EQ(tentative.size(), 7u * 4);
    const auto last = stepped->finalizeSession();
    ASSERT_TRUE(last.has_value());
    // With no chunk left to run, finalize commits exactly those tentative values, bringing the
    // count to 6 + 7 = 13.
    EXPECT_EQ(last->chunkResult.finalizedPredictions, tentative);
    EXPECT_EQ(stepped->timeline()->numFinalizedFrames(), 13);
    EXPECT_EQ(stepped->numFramesProcessed(), 13);
    EXPECT_FALSE(stepped->finalizeSession().has_value());
}

TEST_F(SortformerDiarizerTest, OfflineRunsReportProgressAndCountFrames) {
    auto diarizer = ready();
    const auto audio = slotTone(3, 40000);
    std::vector<std::array<int64_t, 3>> reports;
    const auto timeline = diarizer->processComplete(audio, std::nullopt, std::nullopt, false,
                                                    [&](int64_t done, int64_t total, int64_t chunks) {
                                                        reports.push_back({done, total, chunks});
                                                    });
    // 40000 samples: 251 frames, four chunks.
    const std::vector<std::array<int64_t, 3>> expected = {
        {7680, 40000, 1}, {15360, 40000, 2}, {23040, 40000, 3}, {30720, 40000, 4}};
    // Progress counts samples consumed as chunk cores of 48 × 160 = 7680 samples each, against the
    // total given, with one report per chunk.
    EXPECT_EQ(reports, expected);
    EXPECT_EQ(diarizer->numFramesProcessed(), 6 * 4 + 7);
    EXPECT_EQ(timeline->numFinalizedFrames(), 24);
    // With the fourth argument false, the last chunk's seven look-ahead frames stay tentative, yet
    // numFramesProcessed counts them.
    EXPECT_EQ(timeline->numTentativeFrames(), 7);
    EXPECT_EQ(timeline, diarizer->timeline());

    // Too short for one chunk with its right context.
    const auto empty = diarizer->processComplete(slotTone(3, 16367), std::nullopt, std::nullopt, true, {});
    // A run that produces no chunk returns an empty timeline and resets the frame count.
    EXPECT_EQ(empty->numFrames(), 0);
    EXPECT_TRUE(empty->speakers().empty());
    EXPECT_EQ(diarizer->numFramesProcessed(), 0);
    reports.clear();
    diarizer->processComplete(slotTone(3, 16368), std::nullopt, std::nullopt, true,
                              [&](int64_t done, int64_t total, int64_t chunks) {
                                  reports.push_back({done, total, chunks});
                              });
    // One more sample is enough for one chunk, reported once.
    EXPECT_EQ(reports, (std::vector<std::array<int64_t, 3>>{{7680, 16368, 1}}));

    // The high-context preset needs 2720 + 320 frames; 20 s hold 2001.
    SortformerDiarizer high(SortformerConfig::highContextV2_1());
    high.initialize(
        fixtureModels(SortformerConfig::highContextV2_1(), "highcontext/SortformerNvidiaHigh_v2.1.mlmodelc"));
    EXPECT_EQ(high.processComplete(slotTone(2, 320000), std::nullopt, std::nullopt, true, {})->numFrames(), 0);
}

TEST_F(SortformerDiarizerTest, OfflineRunsKeepEnrolmentsOnlyWhenNothingWasStreamed) {
    const SortformerModels models = fixtureModels();
    SortformerDiarizer diarizer;
    diarizer.initialize(models);
    // The lengths the model saw for its first chunk of the run.
    std::optional<std::pair<double, double>> firstLengths;
    const auto run = [&](const std::vector<float>& audio) {
        firstLengths.reset();
        // Only the first callback stores the length inputs, so later chunks cannot overwrite them.
        return diarizer.processComplete(audio, std::nullopt, std::nullopt, true, [&](int64_t, int64_t, int64_t) {
            if (!firstLengths)
                firstLengths = {models.spkcacheLengthsArray->value(0), models.fifoLengthsArray->value(0)};
        });
    };

    // Right after reset(): the fresh state and the empty speaker set.
    diarizer.reset();
    EXPECT_TRUE(log->contains("Sortformer state reset"));
    run(slotTone(2, 40000));
    // After reset both cache and FIFO start empty.
    EXPECT_EQ(firstLengths, (std::pair<double, double>{0, 0}));

    // Right after an enrolment: its speaker, cache and FIFO.
    diarizer.reset();
    ASSERT_NE(diarizer.enrollSpeaker(slotTone(1, 32000), std::nullopt, "Ann", false), nullptr);
    auto timeline = run(slotTone(2, 40000));
    ASSERT_TRUE(firstLengths.has_value());
    // The enrolment's cache and FIFO content reaches the model in the offline run.
    EXPECT_GT(firstLengths->first + firstLengths->second, 0);
    ASSERT_TRUE(timeline->speakers().contains(1));
    EXPECT_EQ(timeline->speakers().at(1)->name(), "Ann");
    // The enrolled named slot survives and the run adds slot 2 for its own tone.
    EXPECT_TRUE(timeline->speakers().contains(2));

    // After streamed audio: speakers and state go.
    diarizer.process(slotTone(0, 20000), std::nullopt);
    timeline = run(slotTone(2, 40000));
    // Streaming between runs makes the next offline run start with an empty cache and FIFO.
    EXPECT_EQ(firstLengths, (std::pair<double, double>{0, 0}));
    EXPECT_FALSE(timeline->speakers().contains(1));
    // Neither the enrolled slot nor slot 0 from the streamed tone carries into the offline run.
    EXPECT_FALSE(timeline->speakers().contains(0));
}

TEST_F(SortformerDiarizerTest, DebugModePrintsOneLine) {
    SortformerConfig config = SortformerConfig::defaultPreset();
    config.debugMode = true;
    auto diarizer = ready(config);
    testing::internal::CaptureStdout();
    diarizer->processComplete(slotTone(0, 32000), std::nullopt, std::nullopt, true, {});
    // 32000 samples make three chunks and 3 × 6 + 7 = 25 frames, so 100 probabilities across four
    // slots.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[DEBUG] Phase 2 complete: diarizerChunks=3, totalProbs=100, totalFrames=25\n");
    auto quiet = ready();
    testing::internal::CaptureStdout();
    quiet->processComplete(slotTone(0, 32000), std::nullopt, std::nullopt, true, {});
    // Without debugMode nothing goes to stdout.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(SortformerDiarizerTest, FileFormReadsThroughTheConverter) {
    lorvane::testing::TemporaryFolder folder;
    const auto audio = slotTone(3, 40000);
    const auto bytes = AudioWAV::data(audio, 16000, false);
    const fs::path mono = folder.path() / "tone-16k.wav";
    const fs::path file = folder.path() / "tone.wav";
    std::ofstream(mono, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // sox turns the 16 kHz mono file into 44.1 kHz stereo, so the file path must downmix and
    // resample.
    const std::string command = "sox -q '" + mono.string() + "' -r 44100 -c 2 '" + file.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << "sox is installed by scripts/bootstrap";

    auto diarizer = ready();
    const auto timeline = diarizer->processComplete(file, std::nullopt, true, {});
    auto reference = ready();
    const auto samples = AudioConverter(16000.0, false).resampleAudioFile(file);
    reference->processComplete(samples, std::nullopt, std::nullopt, true, {});
    // Reading the file through AudioConverter and passing the samples must give identical
    // predictions.
    EXPECT_EQ(timeline->finalizedPredictions(), reference->timeline()->finalizedPredictions());
    EXPECT_TRUE(timeline->speakers().contains(3));
    // A missing file throws.
    EXPECT_ANY_THROW(diarizer->processComplete(folder.path() / "missing.wav", std::nullopt, true, {}));
}

TEST_F(SortformerDiarizerTest, AFailingChunkLeavesTheTimelineAsItWas) {
    SortformerDiarizer diarizer;
    diarizer.initialize(fixtureModels(SortformerConfig::defaultPreset(), "variants/tripwire.mlmodelc"));
    // The second chunk starts at mel frame 40, centred on sample 6400: silence there trips the model.
    const auto audio = slotTone(0, 6000) + silentSamples(800) + slotTone(0, 25296);
    ASSERT_EQ(audio.size(), 32096u);
    // (24416 − 256) / 160 + 1 = 152 frames, which is 48 + 104, the second chunk's last frame.
    diarizer.addAudio(std::span(audio).first(24416));  // frames for exactly two chunks
    EXPECT_THROW(diarizer.process(), coreml::MLModelError);
    // The failing step publishes nothing, so the timeline and frame count keep their earlier
    // values.
    EXPECT_EQ(diarizer.timeline()->numFrames(), 0);
    EXPECT_EQ(diarizer.numFramesProcessed(), 0);
    EXPECT_EQ(diarizer.state().fifoLength, 6);  // the first chunk went through the update
    // The buffers had already moved past the first chunk before the failure.
    EXPECT_EQ(diarizer.buffers().chunkIndex, 1);

    // The next step's frames follow the timeline's previous content.
    diarizer.addAudio(std::span(audio).subspan(24416));
    const auto update = diarizer.process();
    ASSERT_TRUE(update.has_value());
    // Although chunkIndex was already 1, the frames start at 0, the timeline's current end, and
    // six of them are final.
    EXPECT_EQ(update->chunkResult.startFrame, 0);
    EXPECT_EQ(update->chunkResult.finalizedFrameCount, 6);
    EXPECT_EQ(diarizer.timeline()->numFinalizedFrames(), 6);
}

TEST_F(SortformerDiarizerTest, ResetStartsAFreshStream) {
    auto diarizer = ready();
    diarizer->process(slotTone(2, 40000), std::nullopt);
    diarizer->reset();
    EXPECT_EQ(diarizer->state().fifoLength, 0);
    EXPECT_EQ(diarizer->state().spkcacheLength, 0);
    EXPECT_TRUE(diarizer->timeline()->speakers().empty());
    EXPECT_EQ(diarizer->timeline()->numFrames(), 0);
    EXPECT_EQ(diarizer->numFramesProcessed(), 0);
    EXPECT_TRUE(diarizer->buffers().features.empty());
    // Reset also clears the audio sample count, not only the features.
    EXPECT_EQ(diarizer->buffers().audioSamples, 0u);
    EXPECT_TRUE(log->contains("Sortformer state reset"));
}

TEST_F(SortformerDiarizerTest, EnrolmentNamesTheSlotThatAnswers) {
    auto diarizer = ready();
    const auto speaker = diarizer->enrollSpeaker(slotTone(2, 32000), std::nullopt, "Ann", false);
    ASSERT_NE(speaker, nullptr);
    // Tone 2 lights slot 2, so that slot takes the name.
    EXPECT_EQ(speaker->index(), 2);
    EXPECT_EQ(speaker->name(), "Ann");
    // Enrolment feeds the streaming state but adds no frames to the timeline and leaves the
    // feature buffers empty.
    EXPECT_EQ(diarizer->numFramesProcessed(), 0);
    EXPECT_FALSE(diarizer->timeline()->hasSegments());
    const auto state = diarizer->state();
    EXPECT_GT(state.spkcacheLength + state.fifoLength, 0);
    const auto buffers = diarizer->buffers();
    EXPECT_TRUE(buffers.features.empty());
    EXPECT_EQ(buffers.audioSamples, 0u);
    EXPECT_EQ(buffers.chunkIndex, 0);
    // The log reports the sample count with its seconds, 32000 / 16000 = 2.0, and the FIFO length
    // left by the enrolment.
    EXPECT_TRUE(log->contains("Enrolled speaker named 'Ann' with 32000 samples (2.0s), spkcache=0, fifo=" +
                              std::to_string(state.fifoLength)));

    // A second voice fills a second slot; a slot the model also lit for it goes.
    const auto mixed = slotTone(0, 16000) + slotTone(3, 12000);
    auto streamed = ready();
    streamed->process(mixed, std::nullopt);
    ASSERT_TRUE(streamed->timeline()->speakers().contains(3));
    // The mixed clip lights slot 0 and, as the streamed run shows, slot 3. Slot 2 is already
    // taken, so the enrolment keeps slot 0 and leaves no speaker at 3.
    const auto second = diarizer->enrollSpeaker(mixed, std::nullopt, std::nullopt, false);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->index(), 0);
    EXPECT_EQ(second->name(), std::nullopt);
    // 28000 / 16000 = 1.75 s is printed with one decimal as 1.8.
    EXPECT_TRUE(log->contains("Enrolled speaker (no name) with 28000 samples (1.8s), spkcache=0, fifo=" +
                              std::to_string(diarizer->state().fifoLength)));
    const auto speakers = diarizer->timeline()->speakers();
    EXPECT_EQ(speakers.size(), 2u);
    EXPECT_TRUE(speakers.contains(0));
    EXPECT_EQ(speakers.at(2)->name(), "Ann");

    // Two slots answering equally: the lower one is enrolled.
    auto tied = ready();
    auto both = slotTone(1, 32000);
    const auto other = slotTone(3, 32000);
    // Adding the two tones sample by sample gives one clip to which slots 1 and 3 both answer.
    for (size_t i = 0; i < both.size(); ++i) both[i] += other[i];
    const auto lower = tied->enrollSpeaker(both, std::nullopt, "Cy", false);
    ASSERT_NE(lower, nullptr);
    EXPECT_EQ(lower->index(), 1);
    // Only the chosen slot becomes a speaker.
    EXPECT_EQ(tied->timeline()->speakers().size(), 1u);

    // Silence lights nothing.
    EXPECT_EQ(diarizer->enrollSpeaker(silentSamples(32000), std::nullopt, "Ann", false), nullptr);
    EXPECT_TRUE(log->contains("Failed to enroll speaker named 'Ann' because no speech detected"));
    // The failed enrolment leaves the two earlier speakers in place.
    EXPECT_EQ(diarizer->timeline()->speakers().size(), 2u);
}

TEST_F(SortformerDiarizerTest, EnrolmentIntoANamedSlot) {
    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite);
        auto diarizer = ready();
        // Slot 2 already carries a name before the enrolment that lights it.
        diarizer->timeline()->upsertSpeaker(std::string("Bob"), 2);
        const auto speaker = diarizer->enrollSpeaker(slotTone(2, 32000), std::nullopt, "Ann", overwrite);
        const auto slot = diarizer->timeline()->speakers().at(2);
        if (!overwrite) {
            EXPECT_EQ(speaker, nullptr);
            EXPECT_TRUE(
                log->contains("Failed to enroll speaker named 'Ann': diarizer matched existing speaker 'Bob' "
                              "at index 2 and overwritingAssignedSpeakerName=false"));
            EXPECT_EQ(slot->name(), "Bob");
        } else {
            // With overwrite, the existing speaker object is renamed and returned rather than
            // replaced.
            EXPECT_EQ(speaker, slot);
            EXPECT_TRUE(
                log->contains("Newly-enrolled speaker named 'Ann' will overwrite the old one named Bob at index 2"));
            EXPECT_EQ(slot->name(), "Ann");
        }
        EXPECT_FALSE(diarizer->timeline()->hasSegments());
        EXPECT_EQ(diarizer->numFramesProcessed(), 0);
        // Either way the enrolment leaves no segments, frames or buffered features.
        EXPECT_TRUE(diarizer->buffers().features.empty());
    }
}

TEST_F(SortformerDiarizerTest, TooShortAnEnrolmentStillCleansUp) {
    auto diarizer = ready();
    diarizer->process(slotTone(1, 40000), std::nullopt);
    ASSERT_GT(diarizer->numFramesProcessed(), 0);
    EXPECT_EQ(diarizer->enrollSpeaker(slotTone(2, 16000), std::nullopt, "Ann", false), nullptr);
    // Enrolment first empties a timeline that has segments, even when it then fails.
    EXPECT_TRUE(log->contains("Trying to enroll a speaker while timeline has segments; timeline will be reset"));
    // The minimum is one first chunk: 104 frames × 160 samples = 16640 samples, 1.04 s at 16 kHz,
    // more than the 16000 given.
    EXPECT_TRUE(
        log->contains("Failed to enroll speaker named 'Ann': not enough audio was provided. Please provide "
                      "at least 1.04 seconds of speech."));
    // The buffers and counters are cleared as well, so the next stream starts at sample and frame
    // 0.
    const auto buffers = diarizer->buffers();
    EXPECT_TRUE(buffers.features.empty());
    EXPECT_EQ(buffers.audioSamples, 0u);
    EXPECT_EQ(buffers.realSamplesReceived, 0);
    EXPECT_EQ(buffers.startFeat, 0);
    EXPECT_EQ(diarizer->numFramesProcessed(), 0);
    EXPECT_FALSE(diarizer->timeline()->hasSegments());
    EXPECT_GT(diarizer->state().fifoLength, 0);  // the stream's memory stays

    // The next stream starts with its own audio: 40000 samples hold four chunks.
    const auto update = diarizer->process(slotTone(1, 40000), std::nullopt);
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->chunkResult.startFrame, 0);
    // Four chunks of 6 core frames are counted; their look-ahead stays tentative.
    EXPECT_EQ(diarizer->numFramesProcessed(), 24);

    SortformerDiarizer high(SortformerConfig::highContextV2_1());
    high.initialize(
        fixtureModels(SortformerConfig::highContextV2_1(), "highcontext/SortformerNvidiaHigh_v2.1.mlmodelc"));
    EXPECT_EQ(high.enrollSpeaker(slotTone(2, 16000), std::nullopt, std::nullopt, false), nullptr);
    // For the high-context preset the same minimum is (2720 + 320) × 160 / 16000 = 30.40 s.
    EXPECT_TRUE(
        log->contains("Failed to enroll speaker (no name): not enough audio was provided. Please provide "
                      "at least 30.40 seconds of speech."));
}

TEST_F(SortformerDiarizerTest, ReadersSeeConsistentTimelinesWhileAStreamRuns) {
    auto diarizer = ready();
    const auto timeline = diarizer->timeline();
    std::atomic<bool> done = false;
    std::atomic<int> reads = 0;
    std::thread reader([&] {
        while (!done) {
            const auto predictions = timeline->finalizedPredictions();
            // One prediction per slot per frame, so a consistent read never holds a partial frame.
            EXPECT_EQ(predictions.size() % 4, 0u);
            for (const auto& [slot, speaker] : timeline->speakers()) {
                // Each speaker sits under its own slot key, and every segment it has finalized is
                // ordered.
                EXPECT_EQ(speaker->index(), slot);
                for (const auto& segment : speaker->finalizedSegments())
                    EXPECT_LE(segment.startFrame, segment.endFrame);
            }
            EXPECT_GE(diarizer->numFramesProcessed(), 0);
            ++reads;
        }
    });
    std::vector<float> audio;
    for (int slot = 0; slot < 4; ++slot) audio = audio + slotTone(slot, 24000) + silentSamples(8000);
    while (reads == 0) std::this_thread::yield();  // the reader is running
    // 128000 samples go in as eighty 1600-sample steps, each overlapping the reader's loop.
    for (size_t at = 0; at < audio.size(); at += 1600)
        diarizer->process(std::span(audio).subspan(at, 1600), std::nullopt);
    diarizer->finalizeSession();
    done = true;
    reader.join();
    // Every slot's tone has been heard, so all four speakers exist.
    EXPECT_EQ(timeline->speakers().size(), 4u);
}
