// The recognition task of SlidingWindowAsrManager: input conversion, window
// cutting and flushing, one window's recognition, failed windows and recovery.

#include "Platform/Audio/AudioFormat.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/FixedText.h"
#include "Platform/UnicodeText.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/AsrManager.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.h"
#include "Vokaline/Shared/ASRConstants.h"

#include <algorithm>

namespace vokaline {

namespace {

using Clock = std::chrono::steady_clock;

// The longest run of leading window tokens that repeat removal may drop as an exact overlap with
// the stream's last tokens; passed to removeDuplicateTokenSequence below.
constexpr int repeatMaxOverlap = 12;

// The earlier tokens repeat removal can look at: the longest exact overlap and
// the bounded search both reach back no further.
constexpr size_t repeatSearchTokens = static_cast<size_t>(std::max(repeatMaxOverlap, boundedSearchPreviousTokens));

// Rethrows the stored exception to test its type. Only platform::CancellationError gives true;
// every other exception, including ones not derived from std::exception, gives false.
bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Every replacement word present in `replacements` (only those marked for
// replacement when `appliedOnly`); none when there is no such word.
std::optional<std::vector<std::string>> replacementWords(
    const std::vector<VocabularyRescorer::RescoringResult>& replacements, bool appliedOnly) {
    // Order follows `replacements`, and a word that occurs twice is kept twice.
    std::vector<std::string> words;
    for (const auto& replacement : replacements)
        if (replacement.replacementWord && (!appliedOnly || replacement.shouldReplace))
            words.push_back(*replacement.replacementWord);
    // An empty list becomes nullopt, so callers can tell "no replacement words" from a list.
    if (words.empty()) return std::nullopt;
    return words;
}

}  // namespace

// Pulls buffers until the input ends or a stop is requested. Each buffer is resampled and
// appended, which cuts and recognizes every full window it completes. A resampling failure is
// logged, goes through recovery (which for this kind only logs), and its audio is skipped. Only an
// input that ends without a stop gets its tail flushed.
void SlidingWindowAsrManager::runRecognition(std::stop_token stop) {
    logger_.info("Recognition task started, waiting for audio...");
    for (;;) {
        std::optional<platform::PCMBuffer> buffer = input_->next(stop);
        if (!buffer || stop.stop_requested()) break;
        std::vector<float> samples;
        try {
            samples = audioConverter_.resampleBuffer(*buffer);
        } catch (...) {
            const auto error = std::current_exception();
            // A cancellation or a requested stop ends the task at once, with no flush and no
            // recovery.
            if (isCancellation(error) || stop.stop_requested()) return;
            const auto failure = SlidingWindowAsrError::audioBufferProcessingFailed(error);
            logger_.error("Audio buffer processing error: " + std::string(failure.what()));
            // Recovery reads and changes locked state, so it runs under mutex_.
            std::lock_guard lock(mutex_);
            attemptErrorRecoveryLocked(failure);
            continue;
        }
        appendSamplesAndProcess(std::move(samples), stop);
    }
    // A cancelled task flushes nothing: every window would end with the stop.
    if (!stop.stop_requested()) flushRemaining(stop);
    logger_.info("Recognition task completed");
}

// Caller holds mutex_. Turns absolute stream sample indices into buffer offsets by subtracting
// bufferStartIndex_, and clamps the start to what is still buffered. Example: bufferStartIndex_
// 16000, start 12000, end 48000 gives from 0 and to 32000, and it needs at least 32000 buffered
// samples. An empty range or an end past the buffer gives nullopt.
std::optional<SlidingWindowAsrManager::Window> SlidingWindowAsrManager::cutWindowLocked(int64_t start, int64_t end) {
    const int64_t from = std::max<int64_t>(0, start - bufferStartIndex_);
    const int64_t to = end - bufferStartIndex_;
    if (from >= to || to > static_cast<int64_t>(sampleBuffer_.size())) return std::nullopt;
    Window window;
    // Reuses the scratch vector's allocation; assign replaces its contents.
    window.samples = std::move(windowScratch_);
    window.samples.assign(sampleBuffer_.begin() + from, sampleBuffer_.begin() + to);
    window.startSample = start;
    // Kept for the context check at confirmation, which measures how much audio was buffered when
    // the window was cut.
    window.bufferedEnd = bufferedEndLocked();
    // Processing and advancing both ignore the window if a reset has changed the generation since.
    window.generation = generation_;
    return window;
}

// Moves the next centre on by `advance`, then drops the samples the next window no longer needs as
// left context. Example: centre 32000 plus advance 16000 is 48000; with leftSamples_ 16000, keep
// is 32000; from bufferStartIndex_ 0 it drops 32000 samples and sets bufferStartIndex_ to 32000.
// Nothing is dropped when fewer samples are buffered than that.
void SlidingWindowAsrManager::advanceAfter(const Window& window, int64_t advance) {
    std::lock_guard lock(mutex_);
    if (window.generation != generation_) return;
    nextWindowCenterStart_ += advance;
    const int64_t keep = std::max<int64_t>(0, nextWindowCenterStart_ - leftSamples_);
    const int64_t drop = keep - bufferStartIndex_;
    if (drop > 0 && static_cast<int64_t>(sampleBuffer_.size()) >= drop) {
        sampleBuffer_.erase(sampleBuffer_.begin(), sampleBuffer_.begin() + drop);
        bufferStartIndex_ += drop;
    }
}

// Each window spans left context, chunk and right context. Example: centre 48000, leftSamples_
// 16000, chunkSamples_ 32000, rightSamples_ 16000 gives [32000, 96000), which waits until 96000
// samples have been buffered. The lock is held only while cutting and advancing, never during
// recognition.
void SlidingWindowAsrManager::appendSamplesAndProcess(std::vector<float> samples, std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        sampleBuffer_.insert(sampleBuffer_.end(), samples.begin(), samples.end());
    }
    while (!stop.stop_requested()) {
        std::optional<Window> window;
        {
            std::lock_guard lock(mutex_);
            const int64_t centre = nextWindowCenterStart_;
            const int64_t end = centre + chunkSamples_ + rightSamples_;
            if (bufferedEndLocked() < end) return;
            window = cutWindowLocked(std::max<int64_t>(0, centre - leftSamples_), end);
        }
        if (!window) return;
        processWindow(*window, false, stop);
        // Only the chunk is consumed, so this window's right context becomes the next window's
        // centre.
        advanceAfter(*window, chunkSamples_);
        // processWindow hands the storage back into window->samples, so the next cut reuses it.
        windowScratch_ = std::move(window->samples);
    }
}

// Recognizes the tail left after input ends, in chunks of at most chunkSamples_ with left context
// but no right context. Example: centre 96000, bufferedEnd 120000, chunkSamples_ 32000 gives
// length 24000 and end 120000, so the window is the last one. The advance of 24000 then brings the
// centre to bufferedEnd, and the loop returns.
void SlidingWindowAsrManager::flushRemaining(std::stop_token stop) {
    while (!stop.stop_requested()) {
        std::optional<Window> window;
        int64_t length = 0;
        bool last = false;
        {
            std::lock_guard lock(mutex_);
            const int64_t centre = nextWindowCenterStart_;
            const int64_t bufferedEnd = bufferedEndLocked();
            // Every buffered sample has been the centre of some window.
            if (centre >= bufferedEnd) return;
            length = std::min(bufferedEnd - centre, chunkSamples_);
            const int64_t end = centre + length;  // flush windows have no right context
            last = end >= bufferedEnd;
            window = cutWindowLocked(std::max<int64_t>(0, centre - leftSamples_), end);
        }
        if (!window) return;
        processWindow(*window, last, stop);
        advanceAfter(*window, length);
        windowScratch_ = std::move(window->samples);
    }
}

// Snapshots the manager, the decoder state and the stream's last tokens under the lock. It then
// runs inference, repeat removal, timestamp shifting, the confirmation test and any rescoring
// without the lock. Finally it commits under the lock, but only when no reset happened in between.
void SlidingWindowAsrManager::processWindow(Window& window, bool isLastChunk, std::stop_token stop) {
    const auto started = Clock::now();
    std::shared_ptr<AsrManager> manager;
    std::optional<TdtDecoderState> carried;
    std::vector<int> previousTokens;  // the end of the stream's tokens
    {
        std::lock_guard lock(mutex_);
        if (window.generation != generation_) return;
        if (!decoderState_) {
            logger_.error("Decoder state not initialized");
            return;
        }
        if (!asrManager_) return;
        manager = asrManager_;
        carried = decoderState_;
        // Written so that it cannot underflow: with fewer tokens than repeatSearchTokens, from is
        // 0 and all of them are kept.
        const size_t from = accumulatedTokens_.size() - std::min(accumulatedTokens_.size(), repeatSearchTokens);
        previousTokens.assign(accumulatedTokens_.begin() + static_cast<ptrdiff_t>(from), accumulatedTokens_.end());
    }

    // The encoder always takes 240000 samples; the true length travels beside them.
    const size_t length = window.samples.size();
    // Reserves the model's full input length for the padding below.
    window.samples.reserve(static_cast<size_t>(ASRConstants::maxModelSamples));
    // The flag passed is whether the stream has no tokens yet, that is, whether this is its first
    // window.
    auto [padded, unpaddedLength] = AsrManager::frameAlignedAudio(std::move(window.samples), previousTokens.empty());
    // Zero-fills up to the encoder's fixed input length.
    padded.resize(static_cast<size_t>(ASRConstants::maxModelSamples), 0.0f);
    // On every exit from here on, returns or throws included, moves the padded storage back into
    // window.samples so the caller can recycle it.
    struct GiveBack {
        std::vector<float>& from;
        std::vector<float>& to;
        ~GiveBack() { to = std::move(from); }
    } giveBack{padded, window.samples};
    // Only the window's real audio, without the padding, is shown to the keyword spotter during
    // rescoring.
    const std::span<const float> samples = std::span<const float>(padded).first(length);
    WindowOptions options;
    options.originalLength = unpaddedLength;
    options.isLastChunk = isLastChunk;
    AsrManager::WindowResult result;
    std::optional<TdtDecoderState> updated;
    try {
        // The decoder writes its state in place: it gets arrays of its own, so a
        // discarded window leaves the carried state as it was.
        updated = carried->withOwnArrays();
        // Inference gets the full padded buffer and writes the decoder state into `updated`, which
        // is only committed at the end.
        result = manager->executeMLInferenceWithTimings(padded, options, *updated, stop);
    } catch (...) {
        // The carried state is left as it was; recovery may replace it.
        handleFailedWindow(std::current_exception(), window, stop);
        return;
    }

    std::vector<int> tokens = std::move(result.hypothesis.ySequence);
    std::vector<int> timestamps = std::move(result.hypothesis.timestamps);
    std::vector<float> confidences = std::move(result.hypothesis.tokenConfidences);
    // Repeat removal needs earlier tokens to compare against, so the first window and empty
    // results skip it.
    if (!previousTokens.empty() && !tokens.empty()) {
        DeduplicatedTokens deduplicated =
            manager->removeDuplicateTokenSequence(previousTokens, tokens, repeatMaxOverlap);
        if (deduplicated.removedCount > 0) {
            // Keeps timestamps and confidences lined up with the trimmed tokens; the min guards
            // lists shorter than the removed count.
            const auto dropFront = [count = static_cast<size_t>(deduplicated.removedCount)](auto& list) {
                list.erase(list.begin(), list.begin() + static_cast<ptrdiff_t>(std::min(count, list.size())));
            };
            dropFront(timestamps);
            dropFront(confidences);
        }
        tokens = std::move(deduplicated.deduped);
    }

    // Stream time line: whole encoder frames from the stream's start (a
    // fraction of a frame in the window's start is dropped).
    std::vector<int> globalTimestamps = timestamps;
    // Integer division: a window starting 10.5 frames' worth of samples into the stream gets
    // offset 10.
    const int offset = static_cast<int>(window.startSample / ASRConstants::samplesPerEncoderFrame);
    for (int& frame : globalTimestamps) frame += offset;
    const double processingTime = std::chrono::duration<double>(Clock::now() - started).count();

    // The duration is this window's own audio, `length` samples over the manager's sample rate.
    ASRResult windowResult =
        manager->resultFromTokens(tokens, globalTimestamps, confidences, {},
                                  static_cast<double>(length) / manager->config().sampleRate, processingTime);
    // Example: at 16000 samples per second, a window cut with 48000 samples buffered has 3.0 s of
    // context.
    const double context = static_cast<double>(window.bufferedEnd) / SlidingWindowAsrConfig::sampleRate;
    // Confirmation needs both enough confidence and enough audio heard so far; either one alone
    // leaves the window unconfirmed.
    const bool confirmed = static_cast<double>(windowResult.confidence) >= config_.confirmationThreshold &&
                           config_.minContextForConfirmation <= context;

    // Only confirmed windows are rescored, and only when the vocabulary, the spotter and the
    // rescorer are all set.
    if (confirmed && vocabularyBoostingActive()) {
        // The rescorer lines the timings up with the window's own samples.
        const auto windowTimings = manager->createTokenTimings(tokens, timestamps, confidences, {});
        // withRescoring gets every proposed replacement word and, separately, those actually
        // applied; each is nullopt when there are none.
        if (const auto output = applyVocabularyRescoring(windowResult.text, windowTimings, samples))
            windowResult = windowResult.withRescoring(output->text, replacementWords(output->replacements, false),
                                                      replacementWords(output->replacements, true));
    }

    std::lock_guard lock(mutex_);
    if (window.generation != generation_) return;  // reset meanwhile: the window belongs to the old stream
    // The decoder state moves on before the released-manager check, so a window that finishes
    // after a release still advances it.
    decoderState_ = std::move(updated);
    if (!asrManager_) return;  // released meanwhile
    accumulatedTokens_.insert(accumulatedTokens_.end(), tokens.begin(), tokens.end());
    // lastProcessedFrame_ only ever grows.
    if (!globalTimestamps.empty())
        lastProcessedFrame_ =
            std::max<int64_t>(lastProcessedFrame_, *std::max_element(globalTimestamps.begin(), globalTimestamps.end()));
    ++segmentIndex_;
    ++processedChunks_;
    logger_.debug("Window " + std::to_string(processedChunks_) + ": '" + windowResult.text + "' in " +
                  platform::fixedText(processingTime, 3) + "s");
    // Runs before publishing, so the state already includes this window when listeners receive the
    // update.
    updateTranscriptionStateLocked(windowResult, confirmed, context);
    if (updates_) {
        SlidingWindowTranscriptionUpdate update;
        update.text = windowResult.text;
        update.isConfirmed = confirmed;
        update.confidence = windowResult.confidence;
        update.timestamp = std::chrono::system_clock::now();
        // Widens the int token ids to int64_t.
        update.tokenIds.assign(tokens.begin(), tokens.end());
        update.tokenTimings = windowResult.tokenTimings.value_or(std::vector<TokenTiming>{});
        updates_->push(std::move(update));
    }
}

// A cancellation, a stop, or a window from before a reset is ignored without counting. Otherwise
// the failure is counted, kept as lastWindowError_, and recovered from, which resets the decoder
// state.
void SlidingWindowAsrManager::handleFailedWindow(const std::exception_ptr& error, const Window& window,
                                                 std::stop_token stop) {
    if (isCancellation(error) || stop.stop_requested()) return;
    std::lock_guard lock(mutex_);
    if (window.generation != generation_) return;
    ++failedWindowCount_;
    lastWindowError_ = SlidingWindowAsrError::modelProcessingFailed(error);
    logger_.error("Model processing error (window failure #" + std::to_string(failedWindowCount_) +
                  "): " + SlidingWindowAsrError::describe(error));
    attemptErrorRecoveryLocked(*lastWindowError_);
}

// Caller holds mutex_. Errors that are not SlidingWindowAsrError reset the decoder. Among the
// known kinds, only modelProcessingFailed resets it; every other kind is only logged.
void SlidingWindowAsrManager::attemptErrorRecoveryLocked(const std::exception& error) {
    logger_.warning("Attempting error recovery for: " + std::string(error.what()));
    const auto* known = dynamic_cast<const SlidingWindowAsrError*>(&error);
    if (!known) {
        resetDecoderForRecoveryLocked();
        return;
    }
    switch (known->kind()) {
        case SlidingWindowAsrError::Kind::streamAlreadyExists:
            logger_.error("Stream already exists - cannot recover automatically");
            break;
        case SlidingWindowAsrError::Kind::audioBufferProcessingFailed:
            logger_.info("Recovering from audio buffer error");
            break;
        case SlidingWindowAsrError::Kind::audioConversionFailed:
            logger_.info("Recovering from audio conversion error");
            break;
        case SlidingWindowAsrError::Kind::modelProcessingFailed:
            logger_.info("Recovering from model processing error - resetting decoder state");
            resetDecoderForRecoveryLocked();
            break;
        case SlidingWindowAsrError::Kind::invalidConfiguration:
            logger_.error("Configuration error cannot be recovered automatically");
            break;
        case SlidingWindowAsrError::Kind::modelsNotLoaded:
            logger_.error("Models not loaded - cannot recover automatically");
            break;
        case SlidingWindowAsrError::Kind::bufferOverflow: logger_.info("Buffer overflow handled automatically"); break;
    }
}

// Without a manager there is nothing to build a state from, so the old state stays.
void SlidingWindowAsrManager::resetDecoderForRecoveryLocked() {
    if (!asrManager_) return;
    try {
        decoderState_ = makeDecoderStateLocked();
    } catch (const ASRError& error) {
        // The state so far stays; the next window starts from it.
        logger_.error(error.payload());
        return;
    }
    logger_.info("Successfully reset decoder state during error recovery");
}

}  // namespace vokaline
