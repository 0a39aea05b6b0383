/*
 * Drives OfflineSegmentationProcessor::process with scripted models and sample sources and checks
 * the SegmentationOutput it returns. The checks cover where windows start, how samples are read
 * and how many model predictions run. They also cover how score rows decode into per-frame
 * log-probabilities and three slot weights, and which model output is chosen. Further tests cover
 * what fails and what is only logged, and how a chunk handler and a stop token behave. writeScores
 * lays out samples that the scripted models return as frame scores, and CountingSource records
 * every read so the read pattern can be checked.
 */
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Log/RecordingSystemLog.h"
#include "Vokaline/Diarizer/DiarizerTestSupport.h"
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "Vokaline/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.h"
#include "Vokaline/Shared/ArrayAudioSampleSource.h"
#include "TestPaths.h"

#include <cmath>
#include <limits>
#include <mutex>

#include <gtest/gtest.h>

using namespace vokaline;
namespace fs = std::filesystem;

namespace {

// Scripted models are loaded from this directory by name, as compiled .mlmodelc bundles.
const fs::path segmentationModels = fs::path(VOKALINE_DIARIZER_FIXTURES_DIR) / "segmentation";
// 160000 samples span the 10 s that frameDuration is checked against, and a step of 32000 samples
// is the 2 s between offsets, so one second is 16000 samples.
constexpr int64_t kSegmentationWindow = 160000;
constexpr int64_t kStep = 32000;
// Frames per window expected from the scripted models.
constexpr int64_t kFrames = 589;

std::shared_ptr<coreml::MLModel> scripted(const std::string& name = "Scripted") {
    return coreml::MLModel::load(segmentationModels / (name + ".mlmodelc"));
}

// A source of zeros that records every read and never holds the recording.
class CountingSource : public AudioSampleSource {
public:
    explicit CountingSource(int64_t count) : count_(count) {}
    int64_t sampleCount() const override { return count_; }
    // Logs each request before filling it, and writes zeros only inside the recording, so the log
    // also shows any read that would reach past the end.
    void copySamples(float* destination, int64_t offset, int64_t count) const override {
        // The lock keeps the read log consistent if copySamples is called from more than one
        // thread at once.
        std::lock_guard lock(mutex_);
        reads_.emplace_back(offset, count);
        for (int64_t i = 0; i < count && offset + i < count_; ++i) destination[i] = 0;
    }
    // Returns a copy taken under the lock, so later reads cannot change what the caller inspects.
    std::vector<std::pair<int64_t, int64_t>> reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }

private:
    int64_t count_;
    mutable std::mutex mutex_;
    // Mutable because copySamples is const in AudioSampleSource but still has to append.
    mutable std::vector<std::pair<int64_t, int64_t>> reads_;
};

// Samples whose window at `start` carries the given score rows from frame 0 on
// (class c of frame f at sample start + 7f + c).
void writeScores(std::vector<float>& samples, int64_t start, const std::vector<std::vector<float>>& rows,
                 size_t classes = 7) {
    // Each row fills the first entries of a block of `classes` samples, so samples not covered by
    // a row keep their earlier value.
    for (size_t f = 0; f < rows.size(); ++f)
        for (size_t c = 0; c < rows[f].size(); ++c) samples[static_cast<size_t>(start) + f * classes + c] = rows[f][c];
}

}  // namespace

TEST(OfflineSegmentationProcessor, WindowsEveryStepInBatchesOfThirtyTwo) {
    const auto model = scripted();
    // Under the default configuration a window is 160000 samples and the step is 32000.
    const OfflineDiarizerConfig config;
    struct Case {
        int64_t samples;
        std::vector<double> offsets;
    };
    // Thirty offsets of 0, 2, …, 58 s. For 960000 samples a window starts at each multiple of
    // 32000 below the count, and 30 × 32000 = 960000 is not below it.
    std::vector<double> everyTwoSeconds;
    for (int i = 0; i < 30; ++i) everyTwoSeconds.push_back(2.0 * i);
    // 160001 samples allow a sixth window at 160000, 50000 samples allow starts at 0 and 32000,
    // and a single sample still gives one window.
    const std::vector<Case> cases = {
        {960000, everyTwoSeconds},
        {160001, {0, 2, 4, 6, 8, 10}},
        {50000, {0, 2}},
        {1, {0}},
    };
    for (const Case& c : cases) {
        // Counts are reset per case because the same model serves every case.
        model->resetPredictionCount();
        const CountingSource source(c.samples);
        OfflineSegmentationProcessor processor;
        const SegmentationOutput output = processor.process(source, *model, config);
        EXPECT_EQ(output.chunkOffsets, c.offsets) << c.samples;
        EXPECT_EQ(output.numChunks, static_cast<int64_t>(c.offsets.size()));
        EXPECT_EQ(output.numSpeakers, 3);
        EXPECT_EQ(output.numFrames, kFrames);
        EXPECT_DOUBLE_EQ(output.frameDuration, 10.0 / kFrames);
        EXPECT_EQ(model->predictionCount(), 2u) << "one warm-up and one batch";
        // The first window is read whole, every later one only its new samples, nothing at or past the end.
        const auto reads = source.reads();
        ASSERT_FALSE(reads.empty());
        // A recording shorter than a window is read only up to its end on the first read.
        EXPECT_EQ(reads[0], (std::pair<int64_t, int64_t>{0, std::min(c.samples, kSegmentationWindow)}));
        for (size_t i = 1; i < reads.size(); ++i) {
            const int64_t start = static_cast<int64_t>(i) * kStep;
            // Each later window reuses the overlap with the one before and reads only its last
            // step of samples, from start + 160000 − 32000, cut short at the end of the recording.
            EXPECT_EQ(reads[i].first, start + kSegmentationWindow - kStep) << c.samples << " read " << i;
            EXPECT_EQ(reads[i].second, std::min(kStep, c.samples - reads[i].first)) << c.samples << " read " << i;
            EXPECT_LT(reads[i].first, c.samples);
        }
    }

    // 3600 windows of 0.3 s (step 1): 112 batches of 32 and one of 16.
    OfflineDiarizerConfig small;
    // With a 0.3 s window and a step ratio of 1, each window is 4800 samples and the step equals
    // it, so 3600 × 4800 samples give exactly 3600 windows.
    small.segmentation.windowDurationSeconds = 0.3;
    small.segmentation.stepRatio = 1.0;
    const CountingSource source(3600 * 4800);
    model->resetPredictionCount();
    const SegmentationOutput output = OfflineSegmentationProcessor().process(source, *model, small);
    EXPECT_EQ(output.numChunks, 3600);
    // 3600 / 32 gives 112 full batches plus one of 16, and with the warm-up that makes 114
    // predictions.
    EXPECT_EQ(model->predictionCount(), 114u);
}

TEST(OfflineSegmentationProcessor, DecodesPowersetScoresIntoLogProbabilitiesAndSlotWeights) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The background is −5 everywhere else, and 192000 samples leave room for starts at 0 through
    // 160000, which is six windows.
    std::vector<float> samples(kSegmentationWindow + kStep, -5.0f);
    const std::vector<std::vector<float>> rows = {
        {3, 0, 0, 0, 0, 0, 0},                // class 0: nobody
        {0, 0, 0, 0, 0, 4, 0},                // class 5: slots 0 and 2
        {1, 2, 2, 0, 0, 0, 0},                // a tie goes to the lower class: 1
        {nan, nan, nan, nan, nan, nan, nan},  // no maximum: class 0
        {-1, -2, -3, -4, -5, -6, 9},          // class 7: all three
    };
    writeScores(samples, 0, rows);
    const ArrayAudioSampleSource source(samples);
    std::vector<SegmentationChunk> delivered;
    const SegmentationOutput output = OfflineSegmentationProcessor().process(
        source, *scripted(), OfflineDiarizerConfig(), [&](const SegmentationChunk& chunk) {
            delivered.push_back(chunk);
            return SegmentationChunkContinuation::proceed;
        });
    ASSERT_EQ(output.numChunks, 6);
    // Expected slot weights per row: index 5 decodes to slots 0 and 2, and index 6 to slots 1 and
    // 2.
    const std::vector<std::vector<float>> weights = {{0, 0, 0}, {1, 0, 1}, {1, 0, 0}, {0, 0, 0}, {0, 1, 1}};
    for (size_t f = 0; f < rows.size(); ++f) {
        EXPECT_EQ(output.speakerWeights[0][f], weights[f]) << "frame " << f;
        // The NaN row has no reference log-softmax to compare against.
        if (f == 3) continue;
        // The reference log-softmax subtracts the row maximum before exponentiating, so exp cannot
        // overflow.
        float maximum = -INFINITY;
        for (float v : rows[f]) maximum = std::max(maximum, v);
        double sum = 0;
        for (float v : rows[f]) sum += std::exp(static_cast<double>(v) - maximum);
        for (size_t c = 0; c < 7; ++c)
            EXPECT_NEAR(output.logProbs[0][f][c], rows[f][c] - maximum - std::log(sum), 1e-6) << f << " " << c;
    }
    // A row of equal scores is class 0; the log-softmax of log-probabilities is themselves.
    EXPECT_EQ(output.speakerWeights[0][10], (std::vector<float>{0, 0, 0}));
    // Frame 10 holds only the −5 background, and seven equal scores give −log 7 each.
    EXPECT_NEAR(output.logProbs[0][10][3], -std::log(7.0), 1e-6);
    ASSERT_EQ(delivered.size(), 6u);
    EXPECT_EQ(delivered[1].chunkIndex, 1);
    // Chunk 1 starts 32000 samples in, which is 2.0 s.
    EXPECT_EQ(delivered[1].chunkOffsetSeconds, 2.0);
    EXPECT_EQ(delivered[1].logProbs, output.logProbs[1]);
    EXPECT_EQ(delivered[1].speakerWeights, output.speakerWeights[1]);
}

TEST(OfflineSegmentationProcessor, HandlerStopEndsDeliveryButNotDecoding) {
    const CountingSource source(960000);
    const auto model = scripted();
    std::vector<int64_t> delivered;
    const SegmentationOutput withHandler = OfflineSegmentationProcessor().process(
        source, *model, OfflineDiarizerConfig(), [&](const SegmentationChunk& chunk) {
            delivered.push_back(chunk.chunkIndex);
            return chunk.chunkIndex == 3 ? SegmentationChunkContinuation::stop : SegmentationChunkContinuation::proceed;
        });
    // Returning stop at chunk 3 ends delivery after chunk 3.
    EXPECT_EQ(delivered, (std::vector<int64_t>{0, 1, 2, 3}));
    const SegmentationOutput without = OfflineSegmentationProcessor().process(source, *model, OfflineDiarizerConfig());
    // Decoding still covers all windows, so the output equals a run with no handler.
    EXPECT_EQ(withHandler, without);
    EXPECT_EQ(without.numChunks, 30);
}

TEST(OfflineSegmentationProcessor, ChoosesTheOutputByNameThenDeclaredOrder) {
    // Frame 0 scores class 2 highest; the second declared output negates, so class 6 (the lowest) wins there.
    std::vector<float> samples(kSegmentationWindow, 0.0f);
    // Frame 0 peaks at index 2, which is slot 1 alone; negated, the peak moves to index 6, which
    // is slots 1 and 2.
    writeScores(samples, 0, {{1, 2, 3, 2, 1, 0, -1}});
    const ArrayAudioSampleSource source(samples);
    struct Case {
        const char* model;
        std::vector<float> frameZero;
    };
    const std::vector<Case> cases = {
        {"Scripted", {0, 1, 0}},             // "segments"
        {"LogProbs", {0, 1, 0}},             // "log_probs"
        {"SegmentsAndLogProbs", {0, 1, 1}},  // "segments" wins over the earlier "log_probs"
        {"Auxiliary", {0, 1, 0}},            // neither name: the first declared output
    };
    for (const Case& c : cases) {
        const SegmentationOutput output =
            OfflineSegmentationProcessor().process(source, *scripted(c.model), OfflineDiarizerConfig());
        EXPECT_EQ(output.speakerWeights[0][0], c.frameZero) << c.model;
    }
}

TEST(OfflineSegmentationProcessor, UnusableOutputsFailWithTypedErrors) {
    // kStep samples fit in one window, so these models run on a single window.
    const CountingSource oneWindow(kStep);
    const CountingSource minute(960000);
    const OfflineDiarizerConfig config;
    struct Case {
        const char* model;
        const AudioSampleSource* source;
        std::string description;
    };
    // For ClaimsThirtyTwo, the minute makes 30 windows in one batch, and a model that returns 32
    // windows for that batch is rejected.
    const std::vector<Case> cases = {
        {"Rank4", &oneWindow, "Processing failed: Unexpected segmentation output shape [1, 589, 7, 1]"},
        {"Float16", &oneWindow, "Processing failed: Unsupported segmentation output type: 65552"},
        {"ClaimsThirtyTwo", &minute, "Processing failed: Segmentation model returned 32 windows for a batch of 30"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(test::offlineFailure(
                      [&] { OfflineSegmentationProcessor().process(*c.source, *scripted(c.model), config); }),
                  c.description)
            << c.model;

    const auto model = scripted();
    model->resetPredictionCount();
    // An empty source fails before any prediction runs, the warm-up included.
    EXPECT_EQ(test::offlineFailure([&] { OfflineSegmentationProcessor().process(CountingSource(0), *model, config); }),
              "No speech detected in audio");
    EXPECT_EQ(model->predictionCount(), 0u);
}

TEST(OfflineSegmentationProcessor, OddModelsAreDecodedAsFarAsTheyGo) {
    platform::ScopedSystemLogRecorder recorder;
    const CountingSource minute(960000);
    const OfflineDiarizerConfig config;

    // Rank 2: one window per batch.
    EXPECT_EQ(OfflineSegmentationProcessor().process(minute, *scripted("Rank2"), config).numChunks, 1);

    // A fixed batch of 30 refuses the warm-up and still runs the minute.
    EXPECT_EQ(OfflineSegmentationProcessor().process(minute, *scripted("FixedThirty"), config).numChunks, 30);
    // The refused warm-up is only logged, under the OfflineSegmentation category, and is not
    // raised.
    bool skipped = false;
    for (const auto& line : recorder->messages("OfflineSegmentation"))
        skipped = skipped || line.starts_with("Segmentation warmup skipped due to error: ");
    EXPECT_TRUE(skipped);

    // Nine classes: one error line per batch; class 8 counts as class 7.
    std::vector<float> samples(kSegmentationWindow + kStep, 0.0f);
    // Rows are nine samples wide here, so frame 0's peak lands at index 8.
    writeScores(samples, 0, {{0, 0, 0, 0, 0, 0, 0, 0, 5}}, 9);
    // Clearing drops the earlier warm-up line, so only this run's lines are counted.
    recorder->clear();
    const SegmentationOutput nine =
        OfflineSegmentationProcessor().process(ArrayAudioSampleSource(samples), *scripted("NineClasses"), config);
    EXPECT_EQ(nine.speakerWeights[0][0], (std::vector<float>{1, 1, 1}));
    // Log-probabilities keep all nine columns, while the slot weights stay at three.
    EXPECT_EQ(nine.logProbs[0][0].size(), 9u);
    size_t errors = 0;
    for (const auto& line : recorder->messages("OfflineSegmentation"))
        errors += line == "Segmentation model returned 9 classes but only 8 powerset entries available" ? 1 : 0;
    // The window-plus-step audio makes six windows in a single batch, hence one error line.
    EXPECT_EQ(errors, 1u);
}

TEST(OfflineSegmentationProcessor, LogsItsSetUpFirstChunkAndTimings) {
    platform::ScopedSystemLogRecorder recorder;
    std::vector<float> samples(960000, 0.0f);
    // Frame 0 peaks at index 1 (slot 0), frame 1 at index 4 and frame 2 at index 6 (slots 1 and
    // 2). The zero frames elsewhere decode to nobody, so chunk 0 counts 2, 2 and 1 frames per
    // slot.
    writeScores(samples, 0, {{0, 5, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 5, 0, 0}, {0, 0, 0, 0, 0, 0, 5}});
    ::testing::internal::CaptureStderr();
    (void)OfflineSegmentationProcessor().process(ArrayAudioSampleSource(samples), *scripted(), OfflineDiarizerConfig());
    // Timings go to standard error rather than the system log, so they are captured separately.
    const std::string standardError = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(recorder->contains("Offline segmentation: chunkSize=160000, stepSize=32000, totalSamples=960000"));
    EXPECT_TRUE(recorder->contains("Chunk 0 speaker frame counts: [2, 2, 1]"));
    const size_t profiling = standardError.find("[Profiling] Segmentation timings: windows=30 prepareTotal=");
    ASSERT_NE(profiling, std::string::npos) << standardError;
    // The per-window figure and the closing parenthesis with a newline must follow the profiling
    // prefix.
    EXPECT_NE(standardError.find("ms (perWindow=", profiling), std::string::npos);
    EXPECT_NE(standardError.find(")\n", profiling), std::string::npos);
    bool histogram = false;
    for (const auto& line : recorder->messages("OfflineSegmentation"))
        histogram = histogram || line.starts_with("Segmentation histogram: speechFrames=");
    EXPECT_TRUE(histogram);
}

TEST(OfflineSegmentationProcessor, StopRequestIsHonouredAfterTheWarmUp) {
    const auto model = scripted();
    std::stop_source stop;
    // The stop is requested before process starts.
    stop.request_stop();
    model->resetPredictionCount();
    EXPECT_THROW(OfflineSegmentationProcessor().process(CountingSource(960000), *model, OfflineDiarizerConfig(), {},
                                                        stop.get_token()),
                 platform::CancellationError);
    // Only the warm-up prediction ran before the stop was seen, and no batch was predicted.
    EXPECT_EQ(model->predictionCount(), 1u);
}
