/*
 * Drives SlidingWindowAsrManager through a scripted model. WindowScript answers each window with
 * scripted tokens, frames and confidences, or a failure, and records every call it receives;
 * ProbedRecognizer builds a recognizer around such a script. Tests start a stream, feed numbered
 * samples and call finish() for the final transcript. They then compare the recorded calls, the
 * confirmed and volatile transcripts, the drained update sequence and the recorded system log.
 * Together they cover the window schedule, token times, confirmation, update subscribers,
 * failures, start preconditions, reset, cancel, cleanup and the buffer bound over an hour of
 * input.
 */
#include "Platform/Log/RecordingSystemLog.h"
#include "Support/Eventually.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/ScriptedRecognizer.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/SlidingWindowTestSupport.h"
#include "Vokaline/Shared/AudioConverterError.h"

#include <gtest/gtest.h>

using namespace vokaline;
using namespace vokaline::testing;
using lorvane::testing::eventually;

namespace {

using Answer = WindowScript::Answer;

// Runs body and returns a copy of the E it throws, or nullopt if it returns normally; exceptions
// of any other type propagate and fail the test.
template <class E, class Body>
std::optional<E> thrown(Body&& body) {
    try {
        body();
    } catch (const E& error) {
        return error;
    }
    return std::nullopt;
}

// A snapshot of both transcripts, compared field by field; the printer below lets gtest show it
// when an expectation fails.
struct Transcripts {
    std::string confirmed;
    std::string volatileText;
    friend bool operator==(const Transcripts&, const Transcripts&) = default;
};

std::ostream& operator<<(std::ostream& out, const Transcripts& t) {
    return out << "{'" << t.confirmed << "', '" << t.volatileText << "'}";
}

Transcripts transcriptsOf(const SlidingWindowAsrManager& recognizer) {
    return {recognizer.confirmedTranscript(), recognizer.volatileTranscript()};
}

// Takes every update already queued, without waiting for more, so it reads only what was published
// before the call.
std::vector<SlidingWindowTranscriptionUpdate> drained(SlidingWindowAsrManager::Updates& updates) {
    std::vector<SlidingWindowTranscriptionUpdate> all;
    while (auto update = updates.tryNext()) all.push_back(std::move(*update));
    return all;
}

// Each test gets a fresh log recorder; lines() keeps only the messages filed under
// SlidingWindowASR.
class SlidingWindow : public ::testing::Test {
protected:
    platform::ScopedSystemLogRecorder log;

    std::vector<std::string> lines() { return log->messages("SlidingWindowASR"); }
    bool loggedStartingWith(const std::string& prefix) {
        const auto all = lines();
        return std::any_of(all.begin(), all.end(), [&](const std::string& line) { return line.starts_with(prefix); });
    }
};

}  // namespace

// With 11 s chunks and 2 s of context on each side, the first window covers 0–13 s with no left
// context. Each later window starts 11 s on (9 s, 20 s …) and spans up to 15 s, and whatever
// remains at finish() goes into final windows, the last of which is marked as last. Every call's
// buffer is 240000 samples long, however much audio it holds.
TEST_F(SlidingWindow, WindowScheduleAndAlignment) {
    struct Expected {
        double start;
        double end;
        bool last;
        int originalLength;
    };
    struct Case {
        std::string name;
        double seconds;
        bool firstWindowHasTokens;
        size_t whileStreaming;
        std::vector<Expected> windows;
    };
    // whileStreaming is the number of windows that must run before finish(): 13 s is enough for
    // the 0–13 s window, while 5 s is not, so that audio only reaches the model in the flush
    // window.
    const std::vector<Case> cases = {
        {"5 s: the flush alone", 5, false, 0, {{0, 5, true, 80640}}},
        {"13 s", 13, false, 1, {{0, 13, false, 208640}, {9, 13, true, 64000}}},
        {"13.5 s with tokens after the first window: no more alignment",
         13.5,
         true,
         1,
         {{0, 13, false, 208640}, {9, 13.5, true, 72000}}},
        {"30 s", 30, false, 2, {{0, 13, false, 208640}, {9, 24, false, 240000}, {20, 30, true, 160000}}},
        {"23.5 s: more than a chunk left, two flush windows",
         23.5,
         false,
         1,
         {{0, 13, false, 208640}, {9, 22, false, 208640}, {20, 23.5, true, 56320}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Answer> answers;
        if (c.firstWindowHasTokens) answers.push_back({{1}});
        const auto windows = std::make_shared<WindowScript>(answers);
        const auto recognizer = ProbedRecognizer::make(windows);
        recognizer->startStreaming();
        const auto samples = numberedSamples(0, static_cast<int64_t>(c.seconds * samplesPerSecond));
        feed(*recognizer, samples);
        // Waiting for the windows due during streaming makes the recorded schedule independent of
        // how quickly the recognition task picks up input.
        ASSERT_TRUE(windows->waitForCalls(c.whileStreaming));
        recognizer->finish();

        const auto calls = windows->calls();
        ASSERT_EQ(calls.size(), c.windows.size());
        for (size_t k = 0; k < calls.size(); ++k) {
            const Expected& expected = c.windows[k];
            // The numbered input lets the script report each window's first sample and how many
            // numbered samples it holds, so start and end times are checked in samples.
            EXPECT_EQ(calls[k].firstSample, static_cast<int64_t>(expected.start * samplesPerSecond)) << k;
            EXPECT_EQ(calls[k].numberedLength, static_cast<int64_t>((expected.end - expected.start) * samplesPerSecond))
                << k;
            EXPECT_EQ(calls[k].size, 240000u) << k;
            EXPECT_EQ(calls[k].options.isLastChunk, expected.last) << k;
            EXPECT_EQ(calls[k].options.originalLength, expected.originalLength) << k;
            EXPECT_EQ(calls[k].options.actualAudioFrames, std::nullopt);
            EXPECT_EQ(calls[k].options.contextFrameAdjustment, 0);
            EXPECT_EQ(calls[k].options.globalFrameOffset, 0);
            EXPECT_EQ(calls[k].layers, 2);
        }
    }
}

// Each Answer gives tokens, then frames, then optionally confidences; the 0.5 confidence on the 31
// s window keeps it under the threshold.
TEST_F(SlidingWindow, TokenTimesOnTheStreamAndTheRescoringSeam) {
    // Five confirmed windows starting at 0, 9, 20, 31 and 42 s, one token each,
    // and one quiet window (low confidence) that is not rescored.
    const std::vector<Answer> answers = {{{1}, {5}}, {{2}, {7}}, {{3}, {3}}, {{4}, {30}, {0.5f}}, {{5}, {9}}, {{}}};
    const auto windows = std::make_shared<WindowScript>(answers);
    std::vector<std::vector<TokenTiming>> rescored;
    std::vector<size_t> rescoredSamples;
    // The rescorer appends "x" and reports a change. It receives the window's samples, 13 s for
    // the first window and 15 s for later ones, along with window-relative timings.
    const auto recognizer = ProbedRecognizer::make(
        windows, SlidingWindowAsrConfig::defaultConfig(),
        [&](const std::string& text, const std::vector<TokenTiming>& timings, std::span<const float> samples) {
            rescored.push_back(timings);
            rescoredSamples.push_back(samples.size());
            VocabularyRescorer::RescoreOutput output;
            output.text = text + "x";
            output.wasModified = true;
            return std::optional(output);
        });
    auto updates = recognizer->transcriptionUpdates();
    recognizer->startStreaming();
    feed(*recognizer, numberedSamples(0, 57 * samplesPerSecond));
    EXPECT_EQ(recognizer->finish(), "Ax Bx Cx D Ex");  // the boosted text comes from the transcripts

    const auto all = drained(updates);
    ASSERT_EQ(all.size(), 6u);
    // The window starts expressed in 0.08 s frames, truncated: 9 / 0.08 = 112.5 gives 112, and 31
    // / 0.08 = 387.5 gives 387.
    const std::vector<int> offsets = {0, 112, 250, 387, 525};
    ASSERT_EQ(rescored.size(), 4u);  // D stayed volatile
    size_t seam = 0;
    for (size_t k = 0; k < offsets.size(); ++k) {
        ASSERT_EQ(all[k].tokenTimings.size(), 1u) << k;
        EXPECT_EQ(all[k].tokenIds, std::vector<int64_t>{static_cast<int64_t>(k + 1)});
        const double frame = answers[k].frames[0];
        // Stream times add the window offset: frame 7 of the 9 s window lands at (7 + 112 - 1) ×
        // 0.08 = 9.44 s.
        EXPECT_NEAR(all[k].tokenTimings[0].startTime, (frame + offsets[k] - 1) * 0.08, 1e-9) << k;
        if (k == 3) {
            EXPECT_FALSE(all[k].isConfirmed);
            EXPECT_EQ(all[k].text, "D");
            continue;
        }
        EXPECT_TRUE(all[k].isConfirmed) << k;
        EXPECT_EQ(all[k].text, std::string(1, static_cast<char>('A' + k)) + "x");
        ASSERT_EQ(rescored[seam].size(), 1u);
        // The rescorer saw the same frame without the offset, so that window's token starts at (7
        // - 1) × 0.08 = 0.48 s.
        EXPECT_NEAR(rescored[seam][0].startTime, (frame - 1) * 0.08, 1e-9) << k;  // window-relative
        ++seam;
    }
    EXPECT_EQ(rescoredSamples, (std::vector<size_t>{13 * samplesPerSecond, 15 * samplesPerSecond, 15 * samplesPerSecond,
                                                    15 * samplesPerSecond}));
}

TEST_F(SlidingWindow, ConfirmationMovesPendingTextsAlong) {
    struct Case {
        std::string name;
        double seconds;
        std::vector<Answer> answers;
        std::vector<Transcripts> afterEachWindow;
        std::string finalText;
    };
    // afterEachWindow holds the transcripts seen before every window after the first, and then
    // after finish(). A confirmed window moves the earlier pending text into the confirmed
    // transcript and becomes the new volatile text. An unconfirmed window is appended to the
    // volatile text, as "A B" shows.
    const std::vector<Case> cases = {
        // The 4 s flush window is confirmed: the context is the whole 13 s received.
        {"A then B confirmed", 13, {{{1}}, {{2}, {}, {0.85f}}}, {{"", "A"}, {"A", "B"}}, "A B"},
        {"A confirmed, B not, C confirmed",
         35,
         {{{1}}, {{2}, {}, {0.5f}}, {{3}}, {{}}},
         {{"", "A"}, {"", "A B"}, {"A B", "C"}, {"A B", "C"}},
         "A B C"},
        {"too little audio to confirm", 8, {{{1}, {}, {0.95f}}}, {{"", "A"}}, "A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the log for each case leaves only the last case's messages (8 s, one character)
        // for the two checks after the loop.
        log->clear();
        const auto windows = std::make_shared<WindowScript>(c.answers);
        const auto recognizer = ProbedRecognizer::make(windows);
        std::vector<Transcripts> seen;
        // onCall runs when the script is called for a window, so call k > 0 captures the state
        // left by window k - 1.
        windows->onCall = [&](size_t call) {
            if (call > 0) seen.push_back(transcriptsOf(*recognizer));
        };
        recognizer->startStreaming();
        feed(*recognizer, numberedSamples(0, static_cast<int64_t>(c.seconds * samplesPerSecond)));
        EXPECT_EQ(recognizer->finish(), c.finalText);
        seen.push_back(transcriptsOf(*recognizer));
        EXPECT_EQ(seen, c.afterEachWindow);
        // Reset because the callback captures this iteration's locals, which go out of scope at
        // the end of the loop.
        windows->onCall = nullptr;
    }
    EXPECT_TRUE(log->contains("VOLATILE (0.95): insufficient context (8.0s) - updated volatile 'A'"));
    EXPECT_TRUE(log->contains("Final transcription: 1 characters"));
}

TEST_F(SlidingWindow, UpdatesCarryTheAddedTokensAndOnlyTheNewestSequenceGetsThem) {
    // The second window repeats the first one's last two tokens.
    const std::vector<Answer> answers = {{{1, 2, 3, 4}, {1, 2, 3, 4}, {0.6f, 0.6f, 0.6f, 0.6f}},
                                         {{3, 4, 5}, {10, 11, 12}, {0.7f, 0.8f, 0.9f}}};
    const auto windows = std::make_shared<WindowScript>(answers);
    const auto recognizer = ProbedRecognizer::make(windows);
    // Only the most recently requested sequence receives updates; the first one gets none.
    auto first = recognizer->transcriptionUpdates();
    auto second = recognizer->transcriptionUpdates();
    recognizer->startStreaming();
    const auto before = std::chrono::system_clock::now();
    feed(*recognizer, numberedSamples(0, 13 * samplesPerSecond));
    EXPECT_EQ(recognizer->finish(), "A B C D E");

    EXPECT_FALSE(first.tryNext());
    const auto all = drained(second);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].text, "A B C D");
    EXPECT_EQ(all[0].tokenIds, (std::vector<int64_t>{1, 2, 3, 4}));
    EXPECT_FALSE(all[0].isConfirmed);
    // The overlap 3, 4 is dropped, so the second update carries only token 5 with the third
    // confidence, 0.9, at (12 + 112 - 1) × 0.08 = 9.84 s.
    EXPECT_EQ(all[1].text, "E");
    EXPECT_EQ(all[1].tokenIds, std::vector<int64_t>{5});
    ASSERT_EQ(all[1].tokenTimings.size(), 1u);
    EXPECT_FLOAT_EQ(all[1].tokenTimings[0].confidence, 0.9f);  // confidences lose the same leading entries
    EXPECT_NEAR(all[1].tokenTimings[0].startTime, (12 + 112 - 1) * 0.08, 1e-9);
    EXPECT_EQ(all[1].tokens(), std::vector<std::string>{all[1].tokenTimings[0].token});
    EXPECT_FLOAT_EQ(all[1].confidence, 0.9f);
    EXPECT_TRUE(all[1].isConfirmed);
    EXPECT_GE(all[1].timestamp, before);
    EXPECT_LE(all[1].timestamp, std::chrono::system_clock::now());

    // A sequence that ends takes whichever is installed with it, and updates
    // without a sequence are dropped.
    const auto later = ProbedRecognizer::make(std::make_shared<WindowScript>(std::vector<Answer>{{{1}}}));
    std::optional<SlidingWindowAsrManager::Updates> older(later->transcriptionUpdates());
    auto newer = later->transcriptionUpdates();
    // Destroying the older handle still ends the installed sequence, so hasUpdateSequence turns
    // false and the newer handle receives nothing from the later stream.
    older.reset();
    ASSERT_TRUE(eventually([&] { return !later->hasUpdateSequence(); }));
    later->startStreaming();
    feed(*later, numberedSamples(0, 2 * samplesPerSecond));
    EXPECT_EQ(later->finish(), "A");
    EXPECT_FALSE(newer.tryNext());
}

TEST_F(SlidingWindow, FailedWindowsAreCountedAndTheStreamGoesOn) {
    // The second answer is a failure, reported as "the model refused the window".
    const auto windows = std::make_shared<WindowScript>(std::vector<Answer>{{{1}}, {{}, {}, {}, true}, {{3}}});
    const auto recognizer = ProbedRecognizer::make(windows);
    recognizer->startStreaming();
    const auto samples = numberedSamples(0, 30 * samplesPerSecond);
    // The input is split around a bad buffer: the 20 s before it and the 10 s after it still reach
    // the windows.
    feed(*recognizer, std::span(samples).first(20 * samplesPerSecond));
    // A buffer that cannot be converted is dropped and logged.
    auto unconvertible = *platform::PCMBuffer::make({48000, 3, platform::SampleType::int16, false}, 10);
    unconvertible.setFrameLength(10);
    // The 10-frame, 48 kHz, three-channel int16 buffer cannot be converted, as the logged
    // failedToCreateBuffer error shows; it is dropped and streaming continues.
    recognizer->streamAudio(unconvertible);
    feed(*recognizer, std::span(samples).subspan(20 * samplesPerSecond));
    EXPECT_EQ(recognizer->finish(), "A C");

    const auto calls = windows->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].lastToken, 1);                        // carried from the first window
    EXPECT_EQ(calls[2].lastToken, std::nullopt);             // reset by the recovery
    EXPECT_EQ(calls[2].firstSample, 20 * samplesPerSecond);  // the failed window's centre is skipped
    EXPECT_TRUE(log->contains("Model processing error (window failure #1): the model refused the window"));
    EXPECT_TRUE(log->contains("Attempting error recovery for: Model processing failed: the model refused the window"));
    EXPECT_TRUE(log->contains("Successfully reset decoder state during error recovery"));
    EXPECT_TRUE(log->contains("1 window(s) failed during streaming; transcript may be missing segments"));
    const std::string converterError = AudioConverterError::failedToCreateBuffer().what();
    EXPECT_TRUE(log->contains("Audio buffer processing error: Audio buffer processing failed: " + converterError));
    EXPECT_TRUE(log->contains("Recovering from audio buffer error"));

    // Every window failing: finish() throws the last error.
    log->clear();
    // With 13 s of input, both the streaming window and the flush window fail, so no window
    // succeeds and finish() throws instead of returning "".
    const auto failing = std::make_shared<WindowScript>(std::vector<Answer>(2, Answer{{}, {}, {}, true}));
    const auto broken = ProbedRecognizer::make(failing);
    broken->startStreaming();
    feed(*broken, numberedSamples(0, 13 * samplesPerSecond));
    const auto error = thrown<SlidingWindowAsrError>([&] { broken->finish(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), SlidingWindowAsrError::Kind::modelProcessingFailed);
    EXPECT_EQ(std::string(error->what()), "Model processing failed: the model refused the window");
    EXPECT_TRUE(log->contains(
        "All 2 window(s) failed to process; throwing last error instead of returning an empty transcript"));
}

TEST_F(SlidingWindow, NoAudioGivesAnEmptyTranscript) {
    const auto recognizer = ProbedRecognizer::make(std::make_shared<WindowScript>());
    recognizer->startStreaming();
    EXPECT_EQ(recognizer->finish(), "");
    EXPECT_TRUE(log->contains("Final transcription: 0 characters"));
    EXPECT_TRUE(log->contains("Recognition task completed"));
}

TEST_F(SlidingWindow, StartingNeedsModelsAValidConfigurationAndADecoderState) {
    // Three starts that fail before the recognition task begins: no models loaded, a 12 + 2 + 2 =
    // 16 s window that fails validation, and a script made with -1 whose decoder state cannot be
    // allocated.
    const auto unloaded = SlidingWindowAsrManager::create();
    const auto notLoaded = thrown<ASRError>([&] { unloaded->startStreaming(AudioSource::system); });
    ASSERT_TRUE(notLoaded);
    EXPECT_EQ(notLoaded->kind(), ASRError::Kind::notInitialized);

    const auto tooLong = ProbedRecognizer::make(std::make_shared<WindowScript>(),
                                                SlidingWindowAsrConfig(12, 1, 2, 2, 10, 0.85, std::nullopt));
    const auto invalid = thrown<SlidingWindowAsrError>([&] { tooLong->startStreaming(AudioSource::system); });
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->kind(), SlidingWindowAsrError::Kind::invalidConfiguration);

    const auto noState = ProbedRecognizer::make(std::make_shared<WindowScript>(std::vector<Answer>{}, -1));
    const auto allocation = thrown<ASRError>([&] { noState->startStreaming(AudioSource::system); });
    ASSERT_TRUE(allocation);
    EXPECT_EQ(allocation->kind(), ASRError::Kind::processingFailed);
    EXPECT_TRUE(allocation->payload().starts_with("Failed to allocate decoder state: ")) << allocation->payload();
    // reset() also needs a decoder state, so it throws for the same reason.
    EXPECT_TRUE(thrown<ASRError>([&] { noState->reset(); }));

    // After a failed start the source stays at its microphone default and finish() returns an
    // empty transcript; none of the three logs the task-started message.
    for (const auto& recognizer : {unloaded, std::shared_ptr<SlidingWindowAsrManager>(tooLong),
                                   std::shared_ptr<SlidingWindowAsrManager>(noState)}) {
        EXPECT_EQ(recognizer->source(), AudioSource::microphone);
        EXPECT_EQ(recognizer->finish(), "");
    }
    EXPECT_FALSE(log->contains("Recognition task started, waiting for audio..."));

    // One decoder layer for the 110M set.
    const auto small = std::make_shared<WindowScript>();
    const auto recognizer = ProbedRecognizer::make(small);
    // Loading the 110M model set makes the window call run with one decoder layer, where the other
    // tests see two.
    recognizer->loadModels(loadScriptedModels(AsrModelVersion::tdtCtc110m));
    recognizer->startStreaming(AudioSource::system);
    EXPECT_EQ(recognizer->source(), AudioSource::system);
    feed(*recognizer, numberedSamples(0, samplesPerSecond));
    recognizer->finish();
    ASSERT_EQ(small->calls().size(), 1u);
    EXPECT_EQ(small->calls()[0].layers, 1);
    EXPECT_TRUE(log->contains("Starting sliding-window ASR engine for source: system..."));
}

TEST_F(SlidingWindow, ResetStartsTheStreamAfreshAndDiscardsAWindowInFlight) {
    // In both orders the stream restarts from zero after reset(). Between windows, A was published
    // and read before the reset. In flight, the held window's answer is discarded when it is
    // released.
    for (const bool inFlight : {false, true}) {
        SCOPED_TRACE(inFlight ? "reset while a window runs" : "reset between windows");
        const auto windows = std::make_shared<WindowScript>(std::vector<Answer>{{{1}}, {{2}}, {{}}});
        const auto recognizer = ProbedRecognizer::make(windows);
        auto updates = recognizer->transcriptionUpdates();
        recognizer->startStreaming();
        if (inFlight) windows->holdNextCall();
        feed(*recognizer, numberedSamples(0, 13 * samplesPerSecond));
        if (inFlight) {
            ASSERT_TRUE(windows->waitUntilHeld());
        } else {
            ASSERT_TRUE(updates.next());
        }
        recognizer->reset();
        if (inFlight) windows->release();

        // Samples after the reset are numbered from 1000000, so the first window after the reset
        // is easy to tell from the old input.
        const int64_t marker = 1000000;
        feed(*recognizer, numberedSamples(marker, 13 * samplesPerSecond));
        EXPECT_EQ(recognizer->finish(), "B");
        const auto calls = windows->calls();
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[1].firstSample, marker);  // the first sample after the reset
        EXPECT_EQ(calls[1].numberedLength, 13 * samplesPerSecond);
        EXPECT_EQ(calls[1].lastToken, std::nullopt);  // a fresh decoder state
        // The next window starts 9 s after the marker, because the schedule restarts with the new
        // input.
        EXPECT_EQ(calls[2].firstSample, marker + 9 * samplesPerSecond);
        const auto published = drained(updates);
        ASSERT_EQ(published.size(), 2u);  // B and the empty flush window; A only between windows, read above
        EXPECT_EQ(published[0].text, "B");
        EXPECT_EQ(transcriptsOf(*recognizer), (Transcripts{"", "B"}));
    }
}

TEST_F(SlidingWindow, CancelCleanupAndTheLastOwner) {
    // After cancel() the input is closed and the update sequence has ended.
    const auto windows = std::make_shared<WindowScript>(std::vector<Answer>{{{1}}});
    const auto recognizer = ProbedRecognizer::make(windows);
    auto updates = recognizer->transcriptionUpdates();
    // cancel() before starting ends the update sequence and closes the input, so neither the feed
    // nor a later startStreaming() brings any windows.
    recognizer->cancel();
    EXPECT_FALSE(updates.next());
    feed(*recognizer, numberedSamples(0, 13 * samplesPerSecond));
    recognizer->startStreaming();
    EXPECT_EQ(recognizer->finish(), "");
    EXPECT_TRUE(windows->calls().empty());

    // cleanup() releases the script's models, so a new start throws ASRError.
    recognizer->cleanup();
    EXPECT_FALSE(windows->asrModels());
    EXPECT_TRUE(thrown<ASRError>([&] { recognizer->startStreaming(); }));
    EXPECT_TRUE(log->contains("SlidingWindowAsrManager resources cleaned up"));

    // A window in flight ends silently with the cancellation, which returns once
    // the task has ended: the owner that lets go then is the last.
    const auto held = std::make_shared<WindowScript>(std::vector<Answer>{{{1}}});
    auto owner = ProbedRecognizer::make(held);
    const std::weak_ptr<ProbedRecognizer> watch = owner;
    log->clear();
    owner->startStreaming();
    held->holdNextCall();
    feed(*owner, numberedSamples(0, 13 * samplesPerSecond));
    ASSERT_TRUE(held->waitUntilHeld());
    // cancel() returns only after the task has ended, so completion is already logged and the held
    // window adds no error.
    owner->cancel();
    EXPECT_TRUE(log->contains("Recognition task completed"));
    // The weak pointer expiring right away shows that neither the task nor any callback still owns
    // the recognizer.
    owner.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(held->calls().size(), 1u);
    EXPECT_FALSE(loggedStartingWith("Model processing error"));
}

TEST_F(SlidingWindow, AnHourOfAudioKeepsTheBufferToOneWindow) {
    // Debug messages are switched off for the hour of input.
    log->setEnabled(platform::SystemLogType::debug, false);
    const auto windows = std::make_shared<WindowScript>();
    windows->recordSizesOnly = true;
    const auto recognizer = ProbedRecognizer::make(windows);
    const size_t buffer = 320;  // 20 ms
    size_t largest = 0;
    // Samples the buffered count at each window call; it may exceed one 240000-sample window by at
    // most one 320-sample fed buffer.
    windows->onCall = [&](size_t) { largest = std::max(largest, recognizer->bufferedSampleCount()); };
    recognizer->startStreaming();
    const std::vector<float> block(60 * samplesPerSecond, 0.25f);
    // For minute 1, (60 - 13) / 11 + 1 = 5 windows are due, those ending at 13, 24, 35, 46 and 57
    // s.
    for (int minute = 1; minute <= 60; ++minute) {
        feed(*recognizer, block, buffer);
        // Windows are due at 13 s, 24 s, 35 s …: wait for them, so the input queue stays short.
        ASSERT_TRUE(windows->waitForCalls(static_cast<size_t>((minute * 60 - 13) / 11 + 1)));
    }
    recognizer->finish();
    windows->onCall = nullptr;
    EXPECT_GT(largest, 0u);
    EXPECT_LE(largest, 240000u + buffer);
    // After finish() the buffer holds at most one window.
    EXPECT_LE(recognizer->bufferedSampleCount(), 240000u);
}
