/*
 * Runs the sliding-window recognizer's lifecycle around one background task. create installs a
 * default AsrManager factory, and loadModels installs a manager from it. startStreaming resets the
 * stream state under the mutex and launches a task that marks its thread and calls runRecognition.
 * finish and cancel close the input and wait for that task, except on the task's own thread, which
 * the thread-local mark detects. Window results move text from the volatile transcript to the
 * confirmed one, and reset bumps a generation so windows cut earlier write nothing.
 */
#include "Vokaline/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.h"

#include "Platform/Audio/AudioFormat.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskPool.h"
#include "Platform/FixedText.h"
#include "Platform/LocalizedDescription.h"
#include "Platform/UnicodeText.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/AsrManager.h"

namespace vokaline {

namespace {

// The non-empty ones of the two texts, joined with one space.
std::string joinedWithSpace(const std::string& first, const std::string& second) {
    // Empty texts are skipped, so no leading, trailing or double space appears. For example, ("a",
    // "") gives "a", ("a", "b") gives "a b", and two empty texts give "".
    if (first.empty()) return second;
    if (second.empty()) return first;
    return first + " " + second;
}

// A task that may be the caller's own thread is joined on the pool instead.
void waitOnPool(std::shared_ptr<platform::Task> task) {
    // The wait runs on a pool thread, so the caller does not block, and the lambda holds the task
    // until it ends. A null task posts nothing.
    if (task) platform::TaskPool::shared().post([task = std::move(task)](std::stop_token) { task->wait(); });
}

// The recognizer whose recognition task runs on this thread, if any.
thread_local const SlidingWindowAsrManager* slidingWindowRecognizerOfThisThread = nullptr;

}  // namespace

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrManager::create(SlidingWindowAsrConfig config,
                                                                         AsrManagerFactory makeAsrManager) {
    // new is used directly because the constructor is protected, which std::make_shared cannot
    // reach. Being shared is what later lets shared_from_this and weak_from_this work.
    return std::shared_ptr<SlidingWindowAsrManager>(
        new SlidingWindowAsrManager(std::move(config), std::move(makeAsrManager)));
}

SlidingWindowAsrManager::SlidingWindowAsrManager(SlidingWindowAsrConfig config, AsrManagerFactory makeAsrManager)
    : config_(std::move(config)),
      makeAsrManager_(makeAsrManager ? std::move(makeAsrManager)
                                     : [](const ASRConfig& asrConfig) { return AsrManager::create(asrConfig); }),
      chunkSamples_(SlidingWindowAsrConfig::samples(config_.chunkSeconds)),
      leftSamples_(SlidingWindowAsrConfig::samples(config_.leftContextSeconds)),
      rightSamples_(SlidingWindowAsrConfig::samples(config_.rightContextSeconds)),
      input_(std::make_shared<platform::Channel<platform::PCMBuffer>>()) {
    logger_.info(
        "Initialized SlidingWindowAsrManager with config: chunk=" + platform::doubleText(config_.chunkSeconds) +
        "s left=" + platform::doubleText(config_.leftContextSeconds) +
        "s right=" + platform::doubleText(config_.rightContextSeconds) + "s");
}

SlidingWindowAsrManager::~SlidingWindowAsrManager() {
    // The last owner may be the recognition task itself, which cannot join its
    // own thread.
    if (recognizerTask_) {
        // The task is asked to stop first, and the join is then handed to the pool rather than
        // done here.
        recognizerTask_->cancel();
        waitOnPool(std::move(recognizerTask_));
    }
    // Closing the update channel ends the sequence of whoever still consumes it.
    if (updates_) updates_->close();
}

std::string SlidingWindowAsrManager::volatileTranscript() const {
    // Each reader copies under the mutex, which is not held while a window runs, so it answers
    // between windows.
    std::lock_guard lock(mutex_);
    return volatileTranscript_;
}

std::string SlidingWindowAsrManager::confirmedTranscript() const {
    std::lock_guard lock(mutex_);
    return confirmedTranscript_;
}

AudioSource SlidingWindowAsrManager::source() const {
    std::lock_guard lock(mutex_);
    return audioSource_;
}

size_t SlidingWindowAsrManager::bufferedSampleCount() const {
    std::lock_guard lock(mutex_);
    return sampleBuffer_.size();
}

bool SlidingWindowAsrManager::hasUpdateSequence() const {
    std::lock_guard lock(mutex_);
    return updates_ != nullptr;
}

void SlidingWindowAsrManager::loadModels(const std::optional<std::filesystem::path>& to,
                                         const DownloadProgressHandler& progressHandler) {
    logger_.info("Loading ASR models...");
    // Download and load use the same v3 version and int8 precision, so the folder fetched is the
    // one loaded.
    const auto folder =
        AsrModels::download(to, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, progressHandler);
    loadModels(AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, std::nullopt,
                               progressHandler));
}

void SlidingWindowAsrManager::loadModels(const AsrModels& models) {
    logger_.info("Loading SlidingWindowAsrManager with provided models");
    // The manager is made outside the lock and installed before it loads. If loading throws, the
    // unloaded manager stays installed.
    const auto manager = makeAsrManager_(config_.asrConfig());
    {
        std::lock_guard lock(mutex_);
        asrManager_ = manager;
    }
    manager->loadModels(models);
    logger_.info("SlidingWindowAsrManager loaded successfully");
}

TdtDecoderState SlidingWindowAsrManager::makeDecoderStateLocked() const {
    try {
        // The state is sized by the installed manager's decoder layer count. Any std::exception
        // from that is rethrown as processingFailed with its description. Callers hold mutex_ and
        // have already checked that asrManager_ is set.
        return TdtDecoderState(asrManager_->decoderLayerCount());
    } catch (const std::exception& error) {
        throw ASRError::processingFailed("Failed to allocate decoder state: " + platform::localizedDescription(error));
    }
}

void SlidingWindowAsrManager::startStreaming(AudioSource source) {
    // Validation runs before the lock, so an invalid configuration throws before anything changes.
    config_.validate();
    std::shared_ptr<platform::Task> replaced;
    {
        std::lock_guard lock(mutex_);
        if (!asrManager_) throw ASRError::notInitialized();
        logger_.info("Starting sliding-window ASR engine for source: " + caseName(source) + "...");
        // The decoder state is made before any field is touched, so an allocation failure also
        // leaves the recognizer as it was.
        TdtDecoderState state = makeDecoderStateLocked();
        audioSource_ = source;
        decoderState_ = std::move(state);
        segmentIndex_ = 0;
        lastProcessedFrame_ = 0;
        accumulatedTokens_.clear();
        failedWindowCount_ = 0;
        lastWindowError_.reset();
        startTime_ = std::chrono::system_clock::now();
        // Any earlier task is taken out here and joined on the pool once the lock is released.
        replaced = std::move(recognizerTask_);
        // The task holds a shared_ptr to the recognizer, keeping it alive until the task ends.
        recognizerTask_ = std::make_shared<platform::Task>([self = shared_from_this()](std::stop_token stop) {
            // The mark is cleared however the task ends: the pool's thread goes
            // on to other jobs, and a later recognizer may sit at this address.
            struct ThreadMark {
                explicit ThreadMark(const SlidingWindowAsrManager* recognizer) {
                    slidingWindowRecognizerOfThisThread = recognizer;
                }
                ~ThreadMark() { slidingWindowRecognizerOfThisThread = nullptr; }
            } mark(self.get());
            self->runRecognition(std::move(stop));
        });
    }
    waitOnPool(std::move(replaced));
    logger_.info("Sliding-window ASR engine started successfully");
}

// The push does not take mutex_, so any thread can queue audio while a window runs.
void SlidingWindowAsrManager::streamAudio(platform::PCMBuffer buffer) { input_->push(std::move(buffer)); }

SlidingWindowAsrManager::Updates SlidingWindowAsrManager::transcriptionUpdates() {
    auto channel = std::make_shared<platform::Channel<SlidingWindowTranscriptionUpdate>>();
    // Whichever sequence is installed when this one ends is removed, on the
    // pool: the end may come from a caller holding the lock (cancel) or from
    // the last owner of the recognizer.
    channel->setTerminationHandler([weak = weak_from_this()] {
        platform::TaskPool::shared().post([weak](std::stop_token) {
            if (const auto self = weak.lock()) {
                std::lock_guard lock(self->mutex_);
                self->updates_.reset();
            }
        });
    });
    // Only the channel made last is stored. An earlier one is dropped from updates_ but not closed
    // here.
    std::lock_guard lock(mutex_);
    updates_ = channel;
    return Updates(std::move(channel));
}

std::string SlidingWindowAsrManager::finish() {
    logger_.info("Finishing sliding-window ASR...");
    // Closing the input lets the task drain what is already queued and end, so the wait below
    // returns.
    input_->close();
    std::shared_ptr<platform::Task> task;
    {
        std::lock_guard lock(mutex_);
        task = recognizerTask_;
    }
    // The task is copied out so the wait happens without mutex_, which the task needs to publish
    // each window.
    waitForRecognition(task);

    // This is read before taking the lock, since vocabularyBoostingActive is called without it.
    const bool boosting = vocabularyBoostingActive();
    std::lock_guard lock(mutex_);
    // The error is thrown only when no window succeeded and at least one failed. With no audio at
    // all, both are zero or empty, and an empty text is returned.
    if (processedChunks_ == 0 && lastWindowError_) {
        logger_.error("All " + std::to_string(failedWindowCount_) +
                      " window(s) failed to process; throwing last error instead of returning an empty transcript");
        throw *lastWindowError_;
    }
    if (failedWindowCount_ > 0)
        logger_.warning(std::to_string(failedWindowCount_) +
                        " window(s) failed during streaming; transcript may be missing segments");
    std::string text;
    // Without boosting, the text is decoded afresh from every accumulated token. With boosting,
    // with no tokens or with no manager, the two transcripts are joined instead.
    if (!boosting && !accumulatedTokens_.empty() && asrManager_)
        text = asrManager_->convertTokensToText(accumulatedTokens_);
    else
        text = joinedWithSpace(confirmedTranscript_, volatileTranscript_);
    logger_.info("Final transcription: " + std::to_string(platform::characterCount(text)) + " characters");
    return text;
}

void SlidingWindowAsrManager::reset() {
    std::lock_guard lock(mutex_);
    // The fresh state is made first, so a failure throws before anything is cleared. Without a
    // manager, the old decoder state is kept.
    std::optional<TdtDecoderState> fresh;
    if (asrManager_) fresh = makeDecoderStateLocked();
    // The task is not stopped. The new generation marks any window in flight as stale, so
    // advanceAfter leaves the restarted position alone.
    ++generation_;
    volatileTranscript_.clear();
    confirmedTranscript_.clear();
    processedChunks_ = 0;
    failedWindowCount_ = 0;
    lastWindowError_.reset();
    startTime_ = std::chrono::system_clock::now();
    // The stream position restarts at sample 0: the buffer, its start index and the next centre
    // return to zero together.
    sampleBuffer_.clear();
    bufferStartIndex_ = 0;
    nextWindowCenterStart_ = 0;
    if (fresh) decoderState_ = std::move(fresh);
    segmentIndex_ = 0;
    lastProcessedFrame_ = 0;
    accumulatedTokens_.clear();
    logger_.info("SlidingWindowAsrManager reset for source: " + caseName(audioSource_));
}

void SlidingWindowAsrManager::cancel() {
    // The input is closed before the lock, so queued buffers stop being accepted at once.
    input_->close();
    std::shared_ptr<platform::Task> task;
    std::shared_ptr<platform::Channel<SlidingWindowTranscriptionUpdate>> updates;
    {
        std::lock_guard lock(mutex_);
        // The task is asked to stop under the lock and waited on outside it, since the task takes
        // mutex_ between windows.
        if (recognizerTask_) recognizerTask_->cancel();
        task = recognizerTask_;
        updates = updates_;
    }
    if (updates) updates->close();
    // A task left running could outlive every owner of the recognizer, and the
    // process too.
    waitForRecognition(task);
    logger_.info("SlidingWindowAsrManager cancelled");
}

void SlidingWindowAsrManager::waitForRecognition(const std::shared_ptr<platform::Task>& task) {
    // The wait is skipped on the task's own thread, where it could never end, and when there is no
    // task.
    if (!task || slidingWindowRecognizerOfThisThread == this) return;
    // joining_ lets only one caller wait at a time, for example finish and cancel called from two
    // threads.
    std::lock_guard joining(joining_);
    task->wait();
}

void SlidingWindowAsrManager::cleanup() {
    // cancel runs first, so unless this is called on the task's own thread, no window is using the
    // manager when it is cleaned up.
    cancel();
    std::shared_ptr<AsrManager> manager;
    {
        std::lock_guard lock(mutex_);
        manager = asrManager_;
    }
    // The manager's cleanup runs without mutex_, and the field is then cleared under a second
    // lock.
    if (manager) manager->cleanup();
    {
        std::lock_guard lock(mutex_);
        asrManager_.reset();
    }
    logger_.info("SlidingWindowAsrManager resources cleaned up");
}

void SlidingWindowAsrManager::updateTranscriptionStateLocked(const ASRResult& result, bool confirmed, double context) {
    // The confidence is formatted once for whichever log line follows.
    const std::string confidence = platform::doubleText(result.confidence);
    if (confirmed) {
        // Everything pending since the last confirmed window is confirmed with it.
        confirmedTranscript_ = joinedWithSpace(confirmedTranscript_, volatileTranscript_);
        // The new window's text starts the next pending run. For example, confirmed "a", volatile
        // "b" and window "c" give confirmed "a b" and volatile "c".
        volatileTranscript_ = result.text;
        logger_.debug("CONFIRMED (" + confidence + ", " + platform::fixedText(context, 1) +
                      "s context): promoted to confirmed; new volatile '" + result.text + "'");
        return;
    }
    // An unconfirmed window's text joins the pending ones instead of replacing
    // them, so no window's text falls out of both transcripts.
    volatileTranscript_ = joinedWithSpace(volatileTranscript_, result.text);
    // Context below minContextForConfirmation is the reason logged; otherwise the reason given is
    // low confidence.
    const std::string reason = context < config_.minContextForConfirmation
                                   ? "insufficient context (" + platform::fixedText(context, 1) + "s)"
                                   : std::string("low confidence");
    logger_.debug("VOLATILE (" + confidence + "): " + reason + " - updated volatile '" + result.text + "'");
}

}  // namespace vokaline
