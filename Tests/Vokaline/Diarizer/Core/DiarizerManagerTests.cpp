/*
 * Runs the diarizer manager's complete-diarization pipeline against scripted models. A
 * ScriptedRecording places a score table at the start of each chunk, so a test decides which class
 * the segmentation picks for each frame. The "Probe" embedding model echoes waveform samples, so a
 * test can see which audio reached it. Each test builds a manager with `ready`, which initializes
 * it with models before any call. It then checks segment times in multiples of `step`, speaker
 * counts, prediction counts, error messages and the lifecycle through cleanup. The last test uses
 * real model bundles from the fixtures.
 */
#include "Platform/Log/RecordingSystemLog.h"
#include "Vokaline/Diarizer/Core/DiarizerManager.h"
#include "Vokaline/Diarizer/DiarizerTestSupport.h"
#include "Vokaline/Diarizer/OnlineDiarizerFixtures.h"
#include "Vokaline/Shared/DiarizerError.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace vokaline;
namespace online = vokaline::test::online;

namespace {

// Seconds per segmentation frame: 589 frames × 0.016875 s = 9.939375 s, so one chunk's frames end
// just short of 10 s.
constexpr double step = 0.016875;
// One table holds 589 frames × 7 classes = 4123 samples, with frame f, class c at sample 7f + c.
constexpr size_t tableSize = 589 * 7;

// A recording for the scripted segmentation model: each chunk begins with its
// score table (frame f, class c at sample 7f + c); every other sample is
// numbered (1000 + its index), so the probe model shows where a value came from.
struct ScriptedRecording {
    // Mono samples at 16 kHz, as the constructor's `* 16000` factors assume.
    std::vector<float> samples;
    // Chunk length in samples, for example 10 s → 160000.
    size_t chunk;

    // A negative stepSeconds means tables follow back to back, one per chunk length; a positive
    // one spaces them for overlapping chunks.
    ScriptedRecording(double seconds, double chunkSeconds = 10, double stepSeconds = -1) {
        samples.resize(static_cast<size_t>(seconds * 16000));
        chunk = static_cast<size_t>(chunkSeconds * 16000);
        // For ScriptedRecording(18, 10, 8) the stride is 128000, so tables start at samples 0,
        // 128000 and 256000.
        const auto stride = static_cast<size_t>((stepSeconds < 0 ? chunkSeconds : stepSeconds) * 16000);
        // Numbering every sample above 1000 first means a zero can only come from a table or from
        // padding beyond the recording.
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = 1000.0f + static_cast<float>(i);
        // The fill is clipped to the samples left, so a table near the end, like the 2 s one at 16
        // s above, stays in range.
        for (size_t start = 0; start < samples.size(); start += stride)
            std::fill_n(samples.begin() + start, std::min(tableSize, samples.size() - start), 0.0f);
    }
    // Frames [first, end) of the chunk starting at `start` seconds score class `c` highest.
    ScriptedRecording& classes(double start, size_t first, size_t end, size_t c) {
        // `start` must be the start of a table for 7f + c to land in that table; otherwise the
        // write overwrites numbered samples.
        const auto base = static_cast<size_t>(start * 16000);
        // Every other entry of the frame stays 0, so 10.0 makes class c the highest for these
        // frames.
        for (size_t f = first; f < end; ++f) samples[base + 7 * f + c] = 10.0f;
        return *this;
    }
};

// The names select scripted fixture models; the 1.5 reappears as timings->modelCompilationSeconds
// in the debug-mode test.
DiarizerModels scriptedDiarizerModels(const std::string& segmentation = "Scripted",
                                      const std::string& embedding = "Scripted") {
    return {online::segmentationModel(segmentation), online::embeddingModel(embedding), 1.5};
}

// The manager must be initialized before any diarization call; see the lifecycle test for what
// happens otherwise.
DiarizerManager ready(DiarizerConfig config = {}, DiarizerModels models = scriptedDiarizerModels()) {
    DiarizerManager manager(config);
    manager.initialize(std::move(models));
    return manager;
}

// A 589-frame mask with ones on [first, end), used to build the embedding that scriptedEmbedding
// expects for a speaker's frames.
std::vector<float> maskOf(size_t first, size_t end) {
    std::vector<float> mask(589, 0.0f);
    std::fill(mask.begin() + first, mask.begin() + end, 1.0f);
    return mask;
}

}  // namespace

// 25 s gives chunks at 0, 10 and 20 s; the third holds only 5 s of audio and must be padded to the
// full chunk.
TEST(DiarizerManager, ChunksStartEveryTenSecondsAndTheLastIsPaddedWithZeros) {
    ScriptedRecording recording(25);
    // Class 1 on all 589 frames of each chunk gives exactly one segment per chunk.
    for (double start : {0.0, 10.0, 20.0}) recording.classes(start, 0, 589, 1);
    auto manager = ready({}, scriptedDiarizerModels("Scripted", "Probe"));
    // The 100.0 offset shifts every reported time, so segment c starts at 100 + 10c s.
    const auto result = manager.performCompleteDiarization(recording.samples, 16000, 100.0);

    ASSERT_EQ(result.segments.size(), 3u);
    const auto& positions = online::probePositions();
    for (size_t c = 0; c < 3; ++c) {
        const auto& segment = result.segments[c];
        EXPECT_DOUBLE_EQ(segment.startTimeSeconds, static_cast<float>(100.0 + 10.0 * c)) << c;
        EXPECT_DOUBLE_EQ(segment.endTimeSeconds, static_cast<float>(100.0 + 10.0 * c + 589 * step)) << c;
        // 160000 samples = 10 s at 16 kHz, the start of chunk c.
        const size_t chunkStart = 160000 * c;
        for (size_t i = 0; i < positions.waveform.size(); ++i) {
            const auto p = static_cast<size_t>(positions.waveform[i]);
            // A probe position inside the table or inside the recording must echo that sample; one
            // past the recording's end must read the 0 padding, for example p = 100000 in chunk 2
            // (320000 + 100000 ≥ 400000).
            const float expected = p < tableSize                               ? recording.samples[chunkStart + p]
                                   : chunkStart + p < recording.samples.size() ? recording.samples[chunkStart + p]
                                                                               : 0.0f;
            ASSERT_EQ(segment.embedding[i], expected) << "chunk " << c << ", sample " << p;
        }
    }
    // Without debugMode neither the speaker database nor the timings are filled in.
    EXPECT_FALSE(result.speakerDatabase);
    EXPECT_FALSE(result.timings);
}

// A 2 s overlap on 10 s chunks gives an 8 s step, so chunks start at 0, 8 and 16 s.
TEST(DiarizerManager, OverlappingChunksEachGiveSegmentsForTheSharedStretch) {
    DiarizerConfig config;
    config.chunkOverlap = 2;
    ScriptedRecording recording(18, 10, 8);
    // Chunk 0's frames 475–589 (8.015625 s to 9.939375 s) and chunk 8's frames 0–119 (8 s to
    // 10.008125 s) cover the same stretch, and each must still report its own segment.
    recording.classes(0, 475, 589, 1).classes(8, 0, 119, 1);
    auto manager = ready(config);
    const auto result = manager.performCompleteDiarization(recording.samples);
    ASSERT_EQ(result.segments.size(), 2u);
    EXPECT_FLOAT_EQ(result.segments[0].startTimeSeconds, static_cast<float>(475 * step));
    EXPECT_FLOAT_EQ(result.segments[0].endTimeSeconds, static_cast<float>(589 * step));
    EXPECT_FLOAT_EQ(result.segments[1].startTimeSeconds, 8.0f);
    EXPECT_FLOAT_EQ(result.segments[1].endTimeSeconds, static_cast<float>(8.0 + 119 * step));
    // The 2 s chunk at 16 s is still segmented even though its table scores no class above 0.
    EXPECT_EQ(manager.segmentationModel()->predictionCount(), 3u) << "chunks at 0, 8 and 16 s";
}

// Checks that chunkDuration is taken to whole seconds: 2.5 becomes 3 and 7.4 becomes 7. Each
// recording holds two chunks of the used length, each with its own table.
TEST(DiarizerManager, ChunkDurationsAreTakenToWholeSeconds) {
    struct Case {
        float chunkDuration;
        double usedSeconds;
        bool rowTwoFilled;  // only a chunk longer than the model's window reaches the waveform's second row
    };
    for (const Case& c : {Case{2.5f, 3, false}, Case{7.4f, 7, false}, Case{12.0f, 12, true}}) {
        DiarizerConfig config;
        config.chunkDuration = c.chunkDuration;
        ScriptedRecording recording(2 * c.usedSeconds, c.usedSeconds);
        recording.classes(0, 0, 589, 1).classes(c.usedSeconds, 0, 589, 1);
        auto manager = ready(config, scriptedDiarizerModels("Scripted", "Probe"));
        const auto result = manager.performCompleteDiarization(recording.samples);
        ASSERT_EQ(result.segments.size(), 2u) << c.chunkDuration;
        for (size_t i = 0; i < 2; ++i) {
            const auto& segment = result.segments[i];
            EXPECT_FLOAT_EQ(segment.startTimeSeconds, static_cast<float>(i * c.usedSeconds)) << c.chunkDuration;
            // Whatever the chunk length, the segment spans the 589 frames of one segmentation
            // window.
            EXPECT_FLOAT_EQ(segment.endTimeSeconds, static_cast<float>(i * c.usedSeconds + 589 * step))
                << "segmentation sees the first 160000 samples only";
            EXPECT_EQ(segment.embedding[252] > 0, c.rowTwoFilled) << c.chunkDuration;
        }
    }
}

// 5 s is shorter than one chunk, so it becomes a single padded chunk; frames 0–100 give an end of
// 100 × 0.016875 = 1.6875 s.
TEST(DiarizerManager, ShortAudioIsOneChunkAndEmptyAudioNone) {
    ScriptedRecording recording(5);
    recording.classes(0, 0, 100, 2);
    auto manager = ready();
    const auto result = manager.performCompleteDiarization(recording.samples);
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_FLOAT_EQ(result.segments[0].endTimeSeconds, static_cast<float>(100 * step));
    EXPECT_EQ(manager.segmentationModel()->predictionCount(), 1u);

    // Empty input returns no segments without running segmentation, so the prediction count stays
    // at 1.
    EXPECT_TRUE(manager.performCompleteDiarization({}).segments.empty());
    EXPECT_EQ(manager.segmentationModel()->predictionCount(), 1u);
}

// Both runs already last longer than minSpeechDuration (10 × 0.016875 = 0.16875 s > 0.1 s). Even
// so, 10 active frames give no segment and no speaker, while 11 give one of each.
TEST(DiarizerManager, ASpeakerNeedsMoreThanTheActivityFloorToBeAssigned) {
    DiarizerConfig config;
    config.minSpeechDuration = 0.1f;
    for (const auto& [frames, segments] : std::vector<std::pair<size_t, size_t>>{{10, 0}, {11, 1}}) {
        ScriptedRecording recording(10);
        recording.classes(0, 200, 200 + frames, 1);
        auto manager = ready(config);
        EXPECT_EQ(manager.performCompleteDiarization(recording.samples).segments.size(), segments) << frames;
        // Each assigned segment here registers one speaker, so the speaker count tracks the
        // segment count.
        EXPECT_EQ(manager.speakerManager.speakerCount(), segments) << frames;
    }
}

// Frames 100–150 score class 4, and they extend both segments: the first ends at 150 and the
// second starts at 100. The embeddings, though, use only the frames held by one speaker alone.
TEST(DiarizerManager, OverlappedFramesCountForBothSpeakersButStayOutOfTheirMasks) {
    ScriptedRecording recording(10);
    recording.classes(0, 0, 100, 1).classes(0, 100, 150, 4).classes(0, 150, 250, 2);
    auto manager = ready();
    const auto result = manager.performCompleteDiarization(recording.samples);
    ASSERT_EQ(result.segments.size(), 2u);
    const auto& first = result.segments[0];
    const auto& second = result.segments[1];
    EXPECT_FLOAT_EQ(first.endTimeSeconds, static_cast<float>(150 * step));
    EXPECT_FLOAT_EQ(second.startTimeSeconds, static_cast<float>(100 * step));
    online::expectNear(first.embedding, online::scriptedEmbedding(maskOf(0, 100)));
    online::expectNear(second.embedding, online::scriptedEmbedding(maskOf(150, 250)));
    // The quality score is the share of active frames in the run: the first speaker's run is
    // frames 0–150, all active, so the score is 1.0.
    EXPECT_FLOAT_EQ(first.qualityScore, 1.0f) << "150 active frames over a 150-frame run";
    EXPECT_NE(first.speakerId, second.speakerId);
}

TEST(DiarizerManager, TheSpeakerDatabaseThresholdsComeFromTheClusteringThreshold) {
    const DiarizerManager manager;
    // The values are compared exactly, so any change in how they are derived from the default
    // configuration shows up here.
    EXPECT_EQ(manager.speakerManager.speakerThreshold, 0.84000003f);
    EXPECT_EQ(manager.speakerManager.embeddingThreshold, 0.56f);
    EXPECT_EQ(manager.speakerManager.minSpeechDuration, 1.0f);
    EXPECT_EQ(manager.speakerManager.minEmbeddingUpdateDuration, 2.0f);
}

// Every rejected configuration must fail before the first prediction, and must leave the result
// untouched.
TEST(DiarizerManager, ChunkingWithoutAForwardStepIsRefusedBeforeAnyChunk) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const std::string notFinite = "Processing failed: Invalid chunking: chunkDuration and chunkOverlap must be finite";
    struct Case {
        float duration, overlap;
        std::string error;
    };
    // With whole-second rounding, 0.4 and 0.3 both become 0, so the length and the step are both 0
    // and the step error is the one reported. For {0, -1} the step is 1 s but the length is 0.
    const std::vector<Case> cases = {
        {10, 10, "Processing failed: Invalid chunking: the chunk step is 0 samples"},
        {0.4f, 0.3f, "Processing failed: Invalid chunking: the chunk step is 0 samples"},
        {0, -1, "Processing failed: Invalid chunking: the chunk length is 0 samples"},
        {-2, -3, "Processing failed: Invalid chunking: the chunk length is -32000 samples"},
        {nan, 0, notFinite},
        {infinity, 0, notFinite},
        {10, -infinity, notFinite},
        {1e30f, 0, notFinite},
        {6e14f, 0, notFinite},                                 // 6e14 s × 16000 lies beyond 64 bits
        {5e14f, 0, "Failed to allocate ANE-aligned memory."},  // 8e18 samples: no such buffer
        {2, 5, "no error"},                                    // a negative step: no chunk at all
    };
    // 5 s is enough for one chunk, so any accepted configuration would call segmentation at least
    // once.
    const ScriptedRecording recording(5);
    for (const auto& c : cases) {
        DiarizerConfig config;
        config.chunkDuration = c.duration;
        config.chunkOverlap = c.overlap;
        auto manager = ready(config);
        // A default result stays empty when the call throws, which the next check relies on.
        DiarizationResult result;
        EXPECT_EQ(test::diarizerFailure([&] { result = manager.performCompleteDiarization(recording.samples); }),
                  c.error)
            << c.duration << " / " << c.overlap;
        EXPECT_TRUE(result.segments.empty());
        // Zero predictions in every case, including {2, 5}, where a negative step yields no chunk
        // and no error.
        EXPECT_EQ(manager.segmentationModel()->predictionCount(), 0u) << c.duration << " / " << c.overlap;
    }
}

// 30 s gives three chunks at 0, 10 and 20 s. The first two find speech before the third chunk's
// segmentation throws.
TEST(DiarizerManager, AFailingChunkEndsTheRunButKeepsTheSpeakersFoundBefore) {
    ScriptedRecording recording(30);
    recording.classes(0, 0, 200, 1).classes(10, 300, 500, 1).classes(20, 0, 200, 1);
    recording.samples[159999] = recording.samples[160000 + 159999] = 0.0f;
    // The tripwire model throws on the third chunk's marker, so the first two chunks complete
    // normally.
    recording.samples[320000 + 159999] = 5000.0f;  // trips the third chunk's segmentation
    auto manager = ready({}, scriptedDiarizerModels("ScriptedTripwire"));
    // The model error reaches the caller unchanged rather than as a diarizer failure.
    EXPECT_THROW(manager.performCompleteDiarization(recording.samples), coreml::MLModelError);
    // Speakers registered by chunks that finished before the throw stay in the speaker manager.
    EXPECT_EQ(manager.speakerManager.speakerCount(), 2u);
}

TEST(DiarizerManager, DebugModeAddsTheDatabaseAndTheTimings) {
    DiarizerConfig config;
    config.debugMode = true;
    ScriptedRecording recording(20);
    recording.classes(0, 0, 200, 1).classes(10, 300, 500, 2);
    auto manager = ready(config);
    // A 256-value known embedding, one-hot at index 7, gives the database an entry that no chunk
    // produced.
    std::vector<float> known(256, 0.0f);
    known[7] = 1.0f;
    manager.initializeKnownSpeakers({Speaker("7", "Seven", known)});
    const auto result = manager.performCompleteDiarization(recording.samples);

    ASSERT_TRUE(result.speakerDatabase);
    // Three entries: the known speaker plus the two found in the recording's chunks.
    EXPECT_EQ(result.speakerDatabase->size(), 3u);
    for (const auto& speaker : manager.speakerManager.getSpeakerList())
        EXPECT_EQ(result.speakerDatabase->at(speaker.id()), speaker.currentEmbedding) << speaker.id();
    // Debug mode does not add chunk embeddings.
    EXPECT_FALSE(result.chunkEmbeddings);
    ASSERT_TRUE(result.timings);
    EXPECT_EQ(result.timings->modelCompilationSeconds, 1.5);
    EXPECT_EQ(result.timings->audioLoadingSeconds, 0.0);
    EXPECT_GT(result.timings->segmentationSeconds, 0.0);
    EXPECT_GT(result.timings->embeddingExtractionSeconds, 0.0);
    EXPECT_GE(result.timings->speakerClusteringSeconds, 0.0);
    EXPECT_GE(result.timings->postProcessingSeconds, 0.0);
    // Total inference is the sum of segmentation, embedding and clustering time; post-processing
    // is not included.
    EXPECT_DOUBLE_EQ(result.timings->totalInferenceSeconds, result.timings->segmentationSeconds +
                                                                result.timings->embeddingExtractionSeconds +
                                                                result.timings->speakerClusteringSeconds);
}

TEST(DiarizerManager, LifecycleFromNoModelsThroughCleanup) {
    // Records system log messages, so the end of the test can check what the lifecycle logged.
    platform::ScopedSystemLogRecorder log;
    const std::string notInitialized = "Diarization system not initialized. Call initialize() first.";
    DiarizerManager manager;
    EXPECT_FALSE(manager.isAvailable());
    // Both entry points must refuse to run before initialize().
    EXPECT_EQ(test::diarizerFailure([&] { manager.performCompleteDiarization(std::vector<float>(16000, 0.5f)); }),
              notInitialized);
    EXPECT_EQ(test::diarizerFailure([&] { manager.extractSpeakerEmbedding(std::vector<float>(16000, 0.5f)); }),
              notInitialized);

    manager.initialize(scriptedDiarizerModels());
    EXPECT_TRUE(manager.isAvailable());
    ASSERT_TRUE(manager.embeddingExtractor);
    // One second of constant audio with no segmentation input yields the embedding of an all-ones
    // 589-frame mask.
    online::expectNear(manager.extractSpeakerEmbedding(std::vector<float>(16000, 0.5f)),
                       online::scriptedEmbedding(std::vector<float>(589, 1.0f)));
    ScriptedRecording recording(10);
    recording.classes(0, 0, 200, 1);
    EXPECT_EQ(manager.performCompleteDiarization(recording.samples).segments.size(), 1u);

    // Cleanup drops the segmentation model but keeps the same extractor object and the registered
    // speaker. Both calls still fail afterwards as not initialized, because the availability check
    // comes first.
    const auto extractor = manager.embeddingExtractor;
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(manager.segmentationModel(), nullptr);
    EXPECT_EQ(manager.embeddingExtractor, extractor);
    EXPECT_EQ(manager.speakerManager.speakerCount(), 1u);
    EXPECT_EQ(test::diarizerFailure([&] { manager.performCompleteDiarization(recording.samples); }), notInitialized);
    EXPECT_EQ(test::diarizerFailure([&] { manager.extractSpeakerEmbedding(recording.samples); }), notInitialized);

    // Exactly three Diarizer lines, in this order; the diarization runs themselves log nothing in
    // this category.
    EXPECT_EQ(log->messages("Diarizer"),
              (std::vector<std::string>{"Initializing diarization system",
                                        "EmbeddingExtractor initialized with embedding model",
                                        "Diarization resources cleaned up"}));
    EXPECT_EQ(log->messages("EmbeddingExtractor"),
              std::vector<std::string>{"EmbeddingExtractor ready with ANE memory optimizer"});
}

// Each of these two segmentation models leaves the frame count unknown, and single-embedding
// extraction cannot proceed without it.
TEST(DiarizerManager, ASingleEmbeddingNeedsTheSegmentationFrameCount) {
    const std::string unknown = "Processing failed: Cannot determine segmentation frame count from model output shape";
    for (const char* segmentation : {"LogProbs", "ScriptedOpenFrames"}) {
        auto manager = ready({}, scriptedDiarizerModels(segmentation));
        EXPECT_EQ(test::diarizerFailure([&] { manager.extractSpeakerEmbedding(std::vector<float>(16000, 0.5f)); }),
                  unknown)
            << segmentation;
    }
}

TEST(DiarizerManager, TwoVoicesKeepTheirLabelsAcrossChunksAndCalls) {
    const auto repository = online::fixtures / "speaker-diarization";
    // Real bundles from the fixtures, the same pair that DiarizerModels downloads.
    auto manager = ready(
        {}, DiarizerModels::load(repository / "pyannote_segmentation.mlmodelc", repository / "wespeaker_v2.mlmodelc"));
    std::vector<float> audio;
    // Six 5 s turns that alternate band A and band B: 30 s, split into three chunks.
    for (int turn = 0; turn < 6; ++turn) online::appendVoice(audio, turn % 2 == 0 ? online::bandA : online::bandB, 5);
    const auto result = manager.performCompleteDiarization(audio);

    ASSERT_FALSE(result.segments.empty());
    std::set<std::string> speakers;
    for (const auto& segment : result.segments) {
        speakers.insert(segment.speakerId);
        const double middle = (segment.startTimeSeconds + segment.endTimeSeconds) / 2;
        // The midpoint divided by 5 gives the turn index; even turns are voice A, which must be
        // labelled "1".
        const bool voiceA = static_cast<int>(middle / 5) % 2 == 0;
        EXPECT_EQ(segment.speakerId, voiceA ? "1" : "2") << segment.startTimeSeconds << "–" << segment.endTimeSeconds;
    }
    EXPECT_EQ(speakers, (std::set<std::string>{"1", "2"}));

    std::vector<float> voiceA;
    online::appendVoice(voiceA, online::bandA, 8);
    // A second call with 8 s of voice A only must reuse label "1", because speakers persist in the
    // speaker manager between calls.
    const auto again = manager.performCompleteDiarization(voiceA);
    ASSERT_FALSE(again.segments.empty());
    for (const auto& segment : again.segments) EXPECT_EQ(segment.speakerId, "1");

    platform::ScopedSystemLogRecorder log;
    std::vector<float> other(256, 0.0f);
    other[0] = 1.0f;
    // The id "1" already exists, so that speaker is skipped and logged, while "9" is new and gets
    // added.
    manager.initializeKnownSpeakers(
        {Speaker("1", "Replacement", other, 0, std::nullopt, std::nullopt, true), Speaker("9", "Nine", other)});
    EXPECT_NE(manager.speakerManager.getSpeaker("1")->name, "Replacement") << "mode skip keeps the known speaker";
    EXPECT_TRUE(manager.speakerManager.hasSpeaker("9"));
    EXPECT_TRUE(log->contains("Speaker 1 is already initialized. Skipping new speaker."));
}
