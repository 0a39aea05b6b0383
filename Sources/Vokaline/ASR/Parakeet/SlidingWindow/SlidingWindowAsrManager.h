#pragma once

#include "Platform/Audio/PCMBuffer.h"
#include "Platform/Concurrency/Channel.h"
#include "Vokaline/ASR/Parakeet/ASRResult.h"
#include "Vokaline/ASR/Parakeet/AsrModels.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyRescorer.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/SlidingWindowTranscriptionUpdate.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/TdtDecoderState.h"
#include "Vokaline/Hub/Download/DownloadTypes.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/Shared/AudioConverter.h"
#include "Vokaline/Shared/AudioSource.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace platform {
class Task;
}

namespace vokaline {

class AsrManager;
class CtcKeywordSpotter;

// Live transcription of one audio source with the offline TDT recognizer.
// Buffers go into an unbounded input queue (any thread, never waiting); one
// recognition task converts them to 16 kHz mono, cuts windows of a centre with
// left and right context, transcribes each window carrying the decoder state
// over, drops the tokens a window repeats, and publishes one update per
// window. Text moves from the volatile transcript to the confirmed one once a
// later window is confirmed; finish() flushes the rest and returns the whole
// transcript. Log category "SlidingWindowASR".
//
// Made shared (create()). Its state sits behind one mutex that is never held
// while a window runs on the AsrManager, so reset(), cancel(), the transcript
// readers and transcriptionUpdates() answer between windows. The recognition
// task holds the recognizer until it ends.
class SlidingWindowAsrManager : public std::enable_shared_from_this<SlidingWindowAsrManager> {
public:
    using AsrManagerFactory = std::function<std::shared_ptr<AsrManager>(const ASRConfig&)>;
    using Updates = platform::ChannelReceiver<SlidingWindowTranscriptionUpdate>;

    // `makeAsrManager` makes the recognizer loadModels installs (AsrManager::create
    // when none). The configuration is checked by startStreaming, not here.
    static std::shared_ptr<SlidingWindowAsrManager> create(
        SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig(), AsrManagerFactory makeAsrManager = {});
    virtual ~SlidingWindowAsrManager();
    SlidingWindowAsrManager(const SlidingWindowAsrManager&) = delete;
    SlidingWindowAsrManager& operator=(const SlidingWindowAsrManager&) = delete;

    const SlidingWindowAsrConfig& config() const { return config_; }
    std::string volatileTranscript() const;
    std::string confirmedTranscript() const;
    AudioSource source() const;

    // Fetches the v3 set (int8 encoder) into `to` (the default cache when none),
    // loads it and installs it; download and load errors pass through.
    void loadModels(const std::optional<std::filesystem::path>& to,
                    const DownloadProgressHandler& progressHandler = {});
    // Installs a new AsrManager at once, then has it load `models`; on failure
    // the new, unloaded manager stays.
    void loadModels(const AsrModels& models);

    // Validates the configuration, takes a fresh decoder state and starts the
    // recognition task. Throws invalidConfiguration, ASRError::notInitialized
    // without models, or ASRError::processingFailed when the decoder state
    // cannot be allocated; nothing changes then.
    void startStreaming(AudioSource source = AudioSource::microphone);
    // Queues a buffer of any format; ignored once finish() or cancel() closed the queue.
    void streamAudio(platform::PCMBuffer buffer);
    // A new update sequence; only the one made last receives updates. When a
    // sequence ends (dropped, or cancel()), whichever is installed then is removed.
    Updates transcriptionUpdates();
    // Closes the input, waits for the task to drain it and returns the text.
    // Throws the last window error when every window failed.
    std::string finish();
    // Starts the stream position, texts, counters and decoder state afresh; the
    // task keeps running, and a window under recognition meanwhile is discarded.
    void reset();
    // Closes the input, stops the task, ends the update sequence and waits for
    // the task to end (unless called on the task's own thread): nothing of the
    // recognizer runs on once it returns.
    void cancel();
    // cancel(), then releases the AsrManager.
    void cleanup();

    // Steers the text of confirmed windows towards the vocabulary: sets the
    // vocabulary, a keyword spotter over the CTC models (blank = the size of
    // their vocabulary) and the rescorer's size settings, then builds the
    // rescorer (`config`, else the default) with the CTC tokenizer of the
    // models' variant folder. A rescorer that cannot be built throws its
    // error; the vocabulary, spotter and size settings then stay set and the
    // earlier rescorer stays. Blocks while the tokenizer loads.
    void configureVocabularyBoosting(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                                     const std::optional<VocabularyRescorer::Config>& config = std::nullopt);

protected:
    SlidingWindowAsrManager(SlidingWindowAsrConfig config, AsrManagerFactory makeAsrManager);

    // Vocabulary boosting: whether a vocabulary, a spotter and a rescorer are all set.
    // Called without the lock held.
    virtual bool vocabularyBoostingActive() const;
    // Rescores a confirmed window's text; `windowRelativeTimings` count from the
    // window's first sample and `windowSamples` are its unpadded samples. The
    // spotter runs over the samples with no score floor; its failure is
    // logged. None leaves the window as it is: no boosting, no tokens, no
    // log-probabilities, or nothing changed. Works with the settings it read
    // when it started. Called without the lock held; never throws.
    virtual std::optional<VocabularyRescorer::RescoreOutput> applyVocabularyRescoring(
        const std::string& text, const std::vector<TokenTiming>& windowRelativeTimings,
        std::span<const float> windowSamples);

    // For tests: the samples held for the windows to come, and whether an
    // update sequence is installed.
    size_t bufferedSampleCount() const;
    bool hasUpdateSequence() const;

    mutable std::mutex mutex_;  // guards every field below that changes
    // The boosting settings (none until configured).
    std::optional<CustomVocabularyContext> customVocabulary_;
    std::shared_ptr<const CtcKeywordSpotter> ctcSpotter_;
    std::shared_ptr<const VocabularyRescorer> vocabularyRescorer_;
    std::optional<ContextBiasingConstants::VocabSizeConfig> vocabSizeConfig_;

private:
    // A window cut from the buffer, with what it was cut against.
    struct Window {
        std::vector<float> samples;
        int64_t startSample = 0;  // stream-global
        int64_t bufferedEnd = 0;  // audio received when it was cut
        uint64_t generation = 0;
    };

    void runRecognition(std::stop_token stop);
    void appendSamplesAndProcess(std::vector<float> samples, std::stop_token stop);
    void flushRemaining(std::stop_token stop);
    std::optional<Window> cutWindowLocked(int64_t start, int64_t end);
    // Moves the centre on by `advance` and drops what no later window needs,
    // unless a reset came in while the window ran.
    void advanceAfter(const Window& window, int64_t advance);
    // Runs the window; its samples come back padded, for the next window to reuse.
    void processWindow(Window& window, bool isLastChunk, std::stop_token stop);
    void handleFailedWindow(const std::exception_ptr& error, const Window& window, std::stop_token stop);
    void updateTranscriptionStateLocked(const ASRResult& result, bool confirmed, double context);
    void attemptErrorRecoveryLocked(const std::exception& error);
    // Waits for `task` to end; one wait at a time, and none on the task's own thread.
    void waitForRecognition(const std::shared_ptr<platform::Task>& task);
    void resetDecoderForRecoveryLocked();
    TdtDecoderState makeDecoderStateLocked() const;
    int64_t bufferedEndLocked() const { return bufferStartIndex_ + static_cast<int64_t>(sampleBuffer_.size()); }

    const AppLogger logger_{"SlidingWindowASR"};
    const AudioConverter audioConverter_;
    const SlidingWindowAsrConfig config_;
    const AsrManagerFactory makeAsrManager_;
    const int64_t chunkSamples_;
    const int64_t leftSamples_;
    const int64_t rightSamples_;
    const std::shared_ptr<platform::Channel<platform::PCMBuffer>> input_;

    std::shared_ptr<platform::Channel<SlidingWindowTranscriptionUpdate>> updates_;
    std::shared_ptr<AsrManager> asrManager_;
    std::shared_ptr<platform::Task> recognizerTask_;
    std::mutex joining_;  // held while a caller waits for the recognition task
    AudioSource audioSource_ = AudioSource::microphone;
    std::optional<TdtDecoderState> decoderState_;
    int64_t segmentIndex_ = 0;
    int64_t lastProcessedFrame_ = 0;
    std::vector<int> accumulatedTokens_;
    std::vector<float> sampleBuffer_;
    int64_t bufferStartIndex_ = 0;
    int64_t nextWindowCenterStart_ = 0;
    // The texts of the windows since the last confirmed one, joined; a
    // confirmed window moves it to the confirmed text.
    std::string volatileTranscript_;
    std::string confirmedTranscript_;
    std::optional<std::chrono::system_clock::time_point> startTime_;
    int64_t processedChunks_ = 0;
    int64_t failedWindowCount_ = 0;
    std::optional<SlidingWindowAsrError> lastWindowError_;
    uint64_t generation_ = 0;           // bumped by reset(): a window cut before it writes nothing
    std::vector<float> windowScratch_;  // the recognition task's window memory, reused from window to window
};

}  // namespace vokaline
