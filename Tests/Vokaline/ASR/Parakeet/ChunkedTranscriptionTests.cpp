/*
 * Drives ChunkProcessor::process against ScriptedWorker, an AsrManager whose window inference is
 * replaced by a WindowScript that every clone shares. The script records each call's sample count
 * and WindowOptions, tracks how many calls overlap, counts clones, and answers with scripted
 * hypotheses or a failure at a chosen call. Tests check the options each chunk window gets, and
 * that parallel decoding is bounded by the config and the usable processors. They also cover
 * decoding on the waiting thread when the pool is busy, errors and cancellation ending the call
 * with nothing left in flight, read failures, and dual decode running one chunk under three plans.
 */
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/UsableProcessors.h"
#include "Platform/Log/RecordingSystemLog.h"
#include "Support/BusySharedPool.h"
#include "Support/NarrowedAffinity.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/AsrManager.h"
#include "Vokaline/ASR/Parakeet/ChunkProcessor.h"
#include "Vokaline/ASR/Parakeet/ScriptedRecognizer.h"
#include "Vokaline/Shared/ArrayAudioSampleSource.h"
#include "Vokaline/Shared/AudioWAV.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

using namespace vokaline;
using vokaline::testing::loadScriptedModels;
using vokaline::testing::ScriptedAudio;
namespace fs = std::filesystem;

namespace {

// Samples per frame, as in the planning tests.
constexpr int64_t frame = 1280;

// What every worker of one pool saw, and how it answers.
struct WindowScript {
    // One recorded window: the length of the span handed in and the options it was decoded with.
    struct Call {
        size_t samples;
        WindowOptions options;
    };
    std::mutex mutex;
    std::vector<Call> calls;
    // Calls currently inside the scripted hold, and the highest value that count reached.
    std::atomic<int> inFlight{0};
    std::atomic<int> mostInFlight{0};
    // Incremented on each successful makeWorkerClone, so a test can tell how many extra workers
    // the pool built.
    std::atomic<int> clones{0};
    std::chrono::milliseconds hold{0};  // each call takes this long, so overlaps show
    std::function<void()> onCall;       // run as each call starts
    std::function<TdtHypothesis(const WindowOptions&)> answer = [](const WindowOptions&) { return TdtHypothesis(); };
    // Compared against the call's arrival number, so with several workers it is the second call to
    // arrive that fails, not a fixed chunk.
    std::optional<int> failAtCall;  // this call (counted from 0) throws
};

class ScriptedWorker : public AsrManager {
public:
    ScriptedWorker(ASRConfig config, std::optional<AsrModels> models, std::shared_ptr<WindowScript> script)
        : AsrManager(std::move(config), std::move(models)), script_(std::move(script)) {}

    WindowResult executeMLInferenceWithTimings(std::span<const float> samples, const WindowOptions& options,
                                               TdtDecoderState&, std::stop_token stop) override {
        // The arrival number is the call's index in `calls`, taken under the lock that all clones
        // share.
        size_t number;
        {
            std::lock_guard lock(script_->mutex);
            number = script_->calls.size();
            script_->calls.push_back({samples.size(), options});
        }
        if (script_->onCall) script_->onCall();
        const int now = ++script_->inFlight;
        int most = script_->mostInFlight.load();
        // Raises mostInFlight to `now` unless another thread already stored a higher value; a
        // failed compare_exchange_weak reloads `most` and retries.
        while (now > most && !script_->mostInFlight.compare_exchange_weak(most, now)) {}
        // Sleeping before the decrement keeps calls inside the count long enough for their overlap
        // to be seen.
        std::this_thread::sleep_for(script_->hold);
        --script_->inFlight;
        // Stop is checked after the hold, so a stop requested during a call surfaces when that
        // call ends, after inFlight has dropped.
        if (stop.stop_requested()) throw platform::CancellationError();
        if (script_->failAtCall && *script_->failAtCall == static_cast<int>(number))
            throw ASRError::processingFailed("scripted failure");
        return {script_->answer(options), 188};
    }

    // Without loaded models no clone is made. Each clone shares this script, so its calls land in
    // the same record.
    std::shared_ptr<AsrManager> makeWorkerClone() const override {
        const auto models = asrModels();
        if (!models) return nullptr;
        ++script_->clones;
        return std::make_shared<ScriptedWorker>(config(), models, script_);
    }

private:
    std::shared_ptr<WindowScript> script_;
};

class ChunkedTranscription : public ::testing::Test {
protected:
    lorvane::testing::TemporaryFolder data;
    lorvane::testing::ScopedEnvironment dataHome{"XDG_DATA_HOME", data.path().string()};
    std::shared_ptr<WindowScript> script = std::make_shared<WindowScript>();

    // Builds a v3 scripted worker on the shared script and waits for its background work before
    // returning it.
    std::shared_ptr<ScriptedWorker> worker(ASRConfig config = ASRConfig::defaultConfig()) {
        auto recognizer = std::make_shared<ScriptedWorker>(config, loadScriptedModels(AsrModelVersion::v3), script);
        recognizer->waitForBackgroundWork();
        return recognizer;
    }
    static ASRConfig withConcurrency(int concurrency) {
        ASRConfig config;
        config.parallelChunkConcurrency = concurrency;
        return config;
    }
};

// Durations default to 1 per token only when none are given; a vector of another length is kept as
// is, which a test relies on.
TdtHypothesis hypothesis(std::vector<int> tokens, std::vector<int> frames, std::vector<float> confidences,
                         std::vector<int> durations = {}) {
    TdtHypothesis h;
    h.ySequence = std::move(tokens);
    h.timestamps = std::move(frames);
    h.tokenConfidences = std::move(confidences);
    h.tokenDurations = durations.empty() ? std::vector<int>(h.ySequence.size(), 1) : std::move(durations);
    return h;
}

}  // namespace

// Checks the two windows of a 240001-sample file. The first has the full 186 frames. The second
// starts at frame 161 with one context frame, so its real audio runs from frame 160. The span it
// receives is 240000 samples, while originalLength records only the real audio in it.
TEST_F(ChunkedTranscription, ChunksJustOverOneWindow) {
    const auto recognizer = worker();
    const ArrayAudioSampleSource source(std::vector<float>(240001, 0.0f));
    const ChunkProcessor processor(source, 240001);
    std::vector<double> progress;
    const ASRResult result = processor.process(
        recognizer, std::chrono::steady_clock::now(), [&](double p) { progress.push_back(p); }, std::nullopt);
    ASSERT_EQ(script->calls.size(), 2u);
    // With several workers the calls can arrive in any order, so they are sorted by frame offset
    // first.
    std::sort(script->calls.begin(), script->calls.end(),
              [](const auto& a, const auto& b) { return a.options.globalFrameOffset < b.options.globalFrameOffset; });
    const auto& first = script->calls[0].options;
    EXPECT_EQ(first.originalLength, 186 * frame);
    EXPECT_EQ(first.actualAudioFrames, 186);
    EXPECT_EQ(first.contextFrameAdjustment, 0);
    EXPECT_FALSE(first.isLastChunk);
    EXPECT_EQ(first.globalFrameOffset, 0);
    const auto& second = script->calls[1].options;
    EXPECT_EQ(second.originalLength, 240001 - 160 * frame);
    EXPECT_EQ(second.actualAudioFrames, 27);
    EXPECT_EQ(second.contextFrameAdjustment, 1);
    EXPECT_TRUE(second.isLastChunk);
    EXPECT_EQ(second.globalFrameOffset, 161);
    EXPECT_EQ(second.emitTokensAfterGlobalFrame, std::nullopt);
    EXPECT_EQ(script->calls[1].samples, 240000u);
    // Only one progress value is reported here: the first chunk's end, 238080 / 240001.
    EXPECT_EQ(progress, std::vector<double>{186.0 * frame / 240001.0});
    EXPECT_EQ(result.text, "");
    // Empty hypotheses give empty text and a confidence of 0.1.
    EXPECT_EQ(result.confidence, 0.1f);
    EXPECT_DOUBLE_EQ(result.duration, 240001.0 / 16000);
}

TEST_F(ChunkedTranscription, ConcurrencyIsBoundedByThePool) {
    struct Case {
        int concurrency;
        int most;
        int clones;
    };
    // Never more chunks at once than processors the process may use.
    const int processors = static_cast<int>(platform::usableProcessorCount());
    // At concurrency 4 the peak is capped by the usable processors, with one clone fewer than the
    // peak. Concurrency 1, 0 and -1 all decode serially with no clones.
    for (const Case& c : std::vector<Case>{
             {4, std::min(4, processors), std::min(4, processors) - 1}, {1, 1, 0}, {0, 1, 0}, {-1, 1, 0}}) {
        script = std::make_shared<WindowScript>();
        script->hold = std::chrono::milliseconds(30);
        ASRConfig config;
        config.parallelChunkConcurrency = c.concurrency;  // set directly: the pool takes max(1, it)
        const auto recognizer = worker(config);
        // 60 s is 960000 samples, or 750 frames; starts every 161 frames give 0, 161, 322, 483 and
        // 644, and 805 is past the end.
        const size_t total = 60 * 16000;
        const ArrayAudioSampleSource source(std::vector<float>(total, 0.0f));
        ChunkProcessor(source, static_cast<int64_t>(total)).process(recognizer, {}, {}, std::nullopt);
        EXPECT_EQ(script->calls.size(), 5u) << c.concurrency;  // starts 0, 161, 322, 483, 644 frames
        EXPECT_LE(script->mostInFlight.load(), c.most) << c.concurrency;
        // In the serial cases the peak must be exactly 1, which also shows that the calls ran.
        if (c.most == 1) {
            EXPECT_EQ(script->mostInFlight.load(), 1);
        }
        EXPECT_EQ(script->clones.load(), c.clones) << c.concurrency;
    }
}

TEST_F(ChunkedTranscription, OneProcessorDecodesOneChunkAtATime) {
    // With one usable processor a configured concurrency of 4 is reported as 1, and no clone is
    // made.
    lorvane::testing::NarrowedAffinity oneProcessor;  // as under taskset -c 0
    script->hold = std::chrono::milliseconds(30);
    const auto recognizer = worker(withConcurrency(4));
    EXPECT_EQ(recognizer->parallelChunkConcurrency(), 1);
    const size_t total = 60 * 16000;
    const ArrayAudioSampleSource source(std::vector<float>(total, 0.0f));
    ChunkProcessor(source, static_cast<int64_t>(total)).process(recognizer, {}, {}, std::nullopt);
    EXPECT_EQ(script->calls.size(), 5u);
    EXPECT_EQ(script->mostInFlight.load(), 1);
    EXPECT_EQ(script->clones.load(), 0);
}

// A recognition whose chunks no pool worker can take (every worker busy, as
// is the whole pool of a process that may use one processor when the
// recognition itself runs on its worker) decodes them itself rather than
// waiting for a worker that never comes.
TEST_F(ChunkedTranscription, ChunksNoWorkerCanTakeAreDecodedByTheWaitingThread) {
    const auto recognizer = worker(withConcurrency(4));
    const ArrayAudioSampleSource source(std::vector<float>(60 * 16000, 0.0f));
    std::future<void> recognition;
    bool finishedAlone;
    {
        const lorvane::testing::BusySharedPool busy;
        recognition = std::async(std::launch::async,
                                 [&] { ChunkProcessor(source, 60 * 16000).process(recognizer, {}, {}, std::nullopt); });
        // The recognition must finish within 30 s while every pool worker is held busy, so its
        // chunks cannot have waited for one.
        finishedAlone = recognition.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    }  // the workers go, and a stuck recognition ends with their help
    recognition.get();
    EXPECT_TRUE(finishedAlone);
    EXPECT_EQ(script->calls.size(), 5u);
}

TEST_F(ChunkedTranscription, AChunkErrorEndsTheCallAfterTheOthers) {
    script->hold = std::chrono::milliseconds(20);
    // The second call to arrive throws. The check on inFlight afterwards shows no call was still
    // running when the error reached the caller.
    script->failAtCall = 1;
    const auto recognizer = worker();
    const ArrayAudioSampleSource source(std::vector<float>(60 * 16000, 0.0f));
    try {
        ChunkProcessor(source, 60 * 16000).process(recognizer, {}, {}, std::nullopt);
        ADD_FAILURE() << "no error";
    } catch (const ASRError& error) {
        EXPECT_STREQ(error.what(), "ASR processing failed: scripted failure");
    }
    EXPECT_EQ(script->inFlight.load(), 0);

    // Misaligned hypotheses fail; durations of another count become zeros.
    script->failAtCall.reset();
    // Two tokens with one timestamp trip the alignment check; the error is rethrown so
    // EXPECT_THROW sees it.
    script->answer = [](const WindowOptions&) { return hypothesis({1, 2}, {3}, {0.5f, 0.5f}); };
    EXPECT_THROW(
        {
            try {
                ChunkProcessor(source, 60 * 16000).process(recognizer, {}, {}, std::nullopt);
            } catch (const ASRError& error) {
                EXPECT_STREQ(error.what(),
                             "ASR processing failed: Token, timestamp, and confidence arrays are misaligned");
                throw;
            }
        },
        ASRError);
    const ArrayAudioSampleSource shortSource(std::vector<float>(200000, 0.0f));
    // A single duration for two tokens is dropped. After sorting by frame, 501 on frame 3 comes
    // first and ends where 500 on frame 9 starts: (9 − 1) × 0.08 = 0.64 s.
    script->answer = [](const WindowOptions&) { return hypothesis({500, 501}, {9, 3}, {0.5f, 0.7f}, {4}); };
    const ASRResult sorted = ChunkProcessor(shortSource, 200000).process(recognizer, {}, {}, std::nullopt);
    ASSERT_EQ(sorted.tokenTimings->size(), 2u);
    EXPECT_EQ((*sorted.tokenTimings)[0].tokenId, 501);           // one chunk: only sorted
    EXPECT_NEAR((*sorted.tokenTimings)[0].endTime, 0.64, 1e-9);  // durations dropped: up to the next token
}

TEST_F(ChunkedTranscription, EmptyAudioAndCancellation) {
    const auto recognizer = worker();
    const ArrayAudioSampleSource empty(std::vector<float>{});
    // Empty audio makes no inference call and returns empty text, no timings and a confidence of
    // 0.1.
    const ASRResult nothing = ChunkProcessor(empty, 0).process(recognizer, {}, {}, std::nullopt);
    EXPECT_EQ(nothing.text, "");
    EXPECT_TRUE(nothing.tokenTimings->empty());
    EXPECT_EQ(nothing.confidence, 0.1f);
    EXPECT_TRUE(script->calls.empty());

    // Cancelled while the first window runs, however the threads are scheduled.
    script->hold = std::chrono::milliseconds(50);
    const ArrayAudioSampleSource source(std::vector<float>(60 * 16000, 0.0f));
    std::stop_source stop;
    // Requesting stop from inside the first call makes sure the stop lands while a window is
    // running.
    script->onCall = [&] { stop.request_stop(); };
    EXPECT_THROW(ChunkProcessor(source, 60 * 16000).process(recognizer, {}, {}, std::nullopt, stop.get_token()),
                 platform::CancellationError);
    EXPECT_EQ(script->inFlight.load(), 0);
}

TEST_F(ChunkedTranscription, ReadErrorsEndTheCall) {
    struct FailingSource : AudioSampleSource {
        int64_t failFrom;
        explicit FailingSource(int64_t from) : failFrom(from) {}
        // Reports 700000 samples; a read that reaches past failFrom throws, and any other read
        // fills with 0.01.
        int64_t sampleCount() const override { return 700000; }
        void copySamples(float* destination, int64_t offset, int64_t count) const override {
            if (offset + count > failFrom) throw std::runtime_error("read failed");
            std::fill(destination, destination + count, 0.01f);
        }
    };
    ASRConfig melOff;
    melOff.melChunkContext = false;
    const auto recognizer = worker(melOff);
    // Planning reads fail before any chunk starts.
    EXPECT_THROW(ChunkProcessor(FailingSource(100000), 700000).process(recognizer, {}, {}, std::nullopt),
                 std::runtime_error);
    EXPECT_TRUE(script->calls.empty());
    // A read for a later chunk fails after earlier chunks started.
    const auto melOn = worker();
    // With mel context on and the failure from sample 400000, the read error still reaches the
    // caller, and no call is left in flight.
    EXPECT_THROW(ChunkProcessor(FailingSource(400000), 700000).process(melOn, {}, {}, std::nullopt),
                 std::runtime_error);
    EXPECT_EQ(script->inFlight.load(), 0);
}

TEST_F(ChunkedTranscription, DualDecodeProbesThreePlans) {
    platform::ScopedSystemLogRecorder log;
    ASRConfig config;
    config.melChunkContext = false;
    config.dualDecodeArbitration = true;
    const auto recognizer = worker(config);

    // Noise with a two-frame pause at frames 149–150 (a plan-B start with sound right after it)
    // and quieter audio around the grid target 162 (so B keeps its warm-up start).
    std::vector<float> audio(700000);
    // A ±0.1 pattern, so no frame outside the edits below is quiet.
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = (i * 7919 % 200 < 100 ? 0.1f : -0.1f);
    // Silences frames 149 and 150.
    std::fill(audio.begin() + 149 * frame, audio.begin() + 151 * frame, 0.0f);
    // Scales frames 161 and 162 down tenfold.
    for (auto i = 161 * frame; i < 163 * frame; ++i) audio[static_cast<size_t>(i)] *= 0.1f;
    const ArrayAudioSampleSource source(audio);
    std::vector<double> progress;
    ChunkProcessor(source, 700000)
        .process(
            recognizer, {}, [&](double p) { progress.push_back(p); }, std::nullopt);

    // Chunk 0, then index 1 under A (150), B (150 with warm-up) and C (162); indices 2 and 3 agree.
    ASSERT_EQ(script->calls.size(), 6u);
    const auto& b = script->calls[2].options;
    // Plan B's window starts at frame 143, 7 frames before frame 150, after which its tokens are
    // emitted. Its length is 239360 samples, or 187 frames.
    EXPECT_EQ(b.globalFrameOffset, 143);
    EXPECT_EQ(b.emitTokensAfterGlobalFrame, 150);
    EXPECT_EQ(b.initialTimeIndexOverride, 0);
    EXPECT_EQ(b.originalLength, 239360);
    EXPECT_EQ(b.actualAudioFrames, 187);
    EXPECT_EQ(script->calls[1].options.globalFrameOffset, 150);
    EXPECT_EQ(script->calls[1].options.emitTokensAfterGlobalFrame, std::nullopt);
    EXPECT_EQ(script->calls[3].options.globalFrameOffset, 162);
    EXPECT_EQ(script->calls[4].options.globalFrameOffset, 324);
    EXPECT_EQ(script->calls[5].options.globalFrameOffset, 486);
    EXPECT_TRUE(script->calls[5].options.isLastChunk);
    // With four chunk indices, progress is reported as 0.25 and then 1.0.
    EXPECT_EQ(progress, (std::vector<double>{0.25, 1.0}));
    // The scripted answers are empty, so every plan has n=0 and arbitration picks A.
    EXPECT_TRUE(
        log->contains("[dual-decode probe] A=(n=0, conf=-inf) B=(n=0, conf=-inf) C=(n=0, conf=-inf) B/A=1.0 "
                      "C/A=1.0 C-agree=1.0 -> A"));

    // One plan-A start: chunk 0 alone, progress 1.0 once.
    script->calls.clear();
    progress.clear();
    // Token 601 on frame 2 sorts ahead of 600 on frame 7.
    script->answer = [](const WindowOptions&) { return hypothesis({600, 601}, {7, 2}, {0.5f, 0.5f}); };
    const ArrayAudioSampleSource shortSource(std::vector<float>(200000, 0.1f));
    const ASRResult single = ChunkProcessor(shortSource, 200000)
                                 .process(
                                     recognizer, {}, [&](double p) { progress.push_back(p); }, std::nullopt);
    EXPECT_EQ(script->calls.size(), 1u);
    EXPECT_EQ(progress, std::vector<double>{1.0});
    EXPECT_EQ((*single.tokenTimings)[0].tokenId, 601);

    std::stop_source stop;
    // Stop is requested before the call, so process throws CancellationError.
    stop.request_stop();
    EXPECT_THROW(ChunkProcessor(source, 700000).process(recognizer, {}, {}, std::nullopt, stop.get_token()),
                 platform::CancellationError);
}
