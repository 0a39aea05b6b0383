/*
 * Runs a unified streaming recognizer. Audio is resampled and buffered, then cut into windows
 * planned by a windower; each window is encoded with the data lock released, and only the frames
 * that have full right context are decoded into tokens. Decoded pieces extend a transcript cache
 * and a queue of token timings that callers drain. The buffer is trimmed behind the windower, and
 * a generation counter lets reset discard a window whose encoding was in flight.
 */
#include "Vokaline/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.h"

#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/Streaming/Detail/RelockOnExit.h"
#include "Vokaline/ASR/Parakeet/Tokenizer.h"
#include "Vokaline/ASR/Parakeet/Unified/UnifiedMelExtractor.h"
#include "Vokaline/ASR/Parakeet/Unified/UnifiedRnntDecoder.h"
#include "Vokaline/Shared/PieceText.h"

#include <algorithm>
#include <utility>

namespace vokaline {

namespace {

// Supplies the base class with log messages, the encoder file chosen by precision and context
// suffix, a precision tag only for fp16, and the window length in samples.
UnifiedRecognizerBase::Flavour streamingFlavour(const UnifiedConfig& config, UnifiedEncoderPrecision precision) {
    const std::string encoder = ModelNames::ParakeetUnified::streamingEncoderFile(precision, config.contextSuffix());
    return {"Loading Parakeet Unified CoreML models from ",
            "Parakeet Unified models loaded (latency " + std::to_string(config.latencyMs()) + "ms).",
            "Using cached Parakeet Unified models at ",
            "Downloading Parakeet Unified models to ",
            "StreamingUnifiedAsrManager resources cleaned up",
            encoder,
            precision == UnifiedEncoderPrecision::fp16 ? std::optional<std::string>("fp16") : std::nullopt,
            {encoder},
            config.windowSamples()};
}

}  // namespace

StreamingUnifiedAsrManager::StreamingUnifiedAsrManager(const std::optional<coreml::MLModelConfiguration>& configuration,
                                                       UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision)
    : UnifiedRecognizerBase("UnifiedStreaming", configuration, config, encoderPrecision,
                            streamingFlavour(config, encoderPrecision)),
      windower_{config} {}

StreamingUnifiedAsrManager::~StreamingUnifiedAsrManager() = default;

std::string StreamingUnifiedAsrManager::displayName() const {
    return "Parakeet Unified 0.6B (" + std::to_string(config_.latencyMs()) + "ms)";
}

void StreamingUnifiedAsrManager::appendAudio(const platform::PCMBuffer& buffer) {
    // Resampling happens before locking, so conversion never holds up readers or a window commit.
    const std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
    std::lock_guard lock(mutex_);
    samples_.insert(samples_.end(), samples.begin(), samples.end());
}

bool StreamingUnifiedAsrManager::modelsPresentLocked() const {
    return melExtractor_ && encoder_ && decoder_ && jointDecision_ && rnntDecoder_;
}

void StreamingUnifiedAsrManager::processBufferedAudio() {
    std::lock_guard feeding(feeding_);
    std::unique_lock lock(mutex_);
    if (!modelsPresentLocked()) throw ASRError::notInitialized();
    runWindows(lock, false);
}

std::string StreamingUnifiedAsrManager::finish() {
    std::lock_guard feeding(feeding_);
    std::unique_lock lock(mutex_);
    // Unlike plain processing, finish requires the tokenizer, since the final text comes from its
    // pieces.
    if (!tokenizer_ || !modelsPresentLocked()) throw ASRError::notInitialized();
    runWindows(lock, true);
    return std::string(trimmingSpacesAndTabs(transcriptCache_));
}

void StreamingUnifiedAsrManager::runWindows(std::unique_lock<std::mutex>& lock, bool isFinal) {
    // Planned on a copy, kept when the window completes; the stream's length
    // is read again for every window, so audio appended meanwhile counts.
    while (true) {
        // Because planning works on a copy, a window that fails or is abandoned leaves windower_
        // untouched, and the same window is planned again next time.
        UnifiedStreamingWindower planned = windower_;
        // The absolute stream end is the buffer's global start plus the retained count; isFinal is
        // passed through to the windower's planning.
        const auto plan = planned.nextWindow(samplesGlobalStart_ + static_cast<int64_t>(samples_.size()), isFinal);
        if (!plan || !processWindow(lock, *plan, planned)) return;
    }
}

bool StreamingUnifiedAsrManager::processWindow(std::unique_lock<std::mutex>& lock,
                                               const UnifiedStreamingWindower::WindowPlan& plan,
                                               UnifiedStreamingWindower planned) {
    if (!melExtractor_ || !encoder_ || !rnntDecoder_) throw ASRError::notInitialized();
    // Converts absolute positions to buffer indices; a negative first means trimming removed audio
    // the plan still needs.
    const int64_t first = plan.startSample - samplesGlobalStart_;
    const int64_t last = plan.endSample - samplesGlobalStart_;
    if (first < 0 || last > static_cast<int64_t>(samples_.size()) || first > last)
        throw ASRError::processingFailed("Streaming window out of range (trimmed too aggressively)");
    const auto window = fillWindow(
        std::span<const float>(samples_).subspan(static_cast<size_t>(first), static_cast<size_t>(last - first)),
        config_.windowSamples());
    const WindowModels models{encoder_, melExtractor_, rnntDecoder_};
    const uint64_t generation = generation_;

    lock.unlock();
    const streaming::RelockOnExit relock{lock};
    const Encoded encoded = encode(models, window, last - first);
    lock.lock();
    // A reset during encoding bumped the generation, so this stale result is dropped uncommitted
    // and the loop stops.
    if (generation != generation_) return false;

    // Only frames not decoded before that have their full right context.
    const int64_t from = planned.decodedFrames - plan.startFrame;
    // With decodedFrames 40, startFrame 32, validFrames 50 and right context 6, local frames 8 to
    // 44 are decoded and decodedFrames becomes 76.
    const int64_t to = encoded.validFrames - plan.rightContextFrames;
    std::vector<UnifiedRnntDecoder::Emission> emissions;
    // When no new frame has full context, decodedFrames stays put, but the window is still
    // committed.
    if (from >= 0 && from < to) {
        emissions = rnntDecoder_->decode(*encoded.encoder, {from, to}, plan.startFrame);
        planned.decodedFrames = plan.startFrame + to;
    }

    // Commit.
    windower_ = planned;
    const double frameSeconds = static_cast<double>(config_.frameSamples) / static_cast<double>(config_.sampleRate);
    for (const auto& emission : emissions) {
        const auto piece = tokenizer_ ? tokenizer_->piece(emission.token) : std::nullopt;
        // Ids the tokenizer lacks, or every id when there is no tokenizer, are skipped.
        if (!piece) continue;
        // The timing's token reads like the transcript: each word mark a space.
        std::string text = replacingWordBoundaries(*piece);
        transcriptCache_ += text;
        const double start = static_cast<double>(emission.frame) * frameSeconds;
        appendTokenTiming(pendingTokenTimings_, {std::move(text), static_cast<int>(emission.token), start,
                                                 start + frameSeconds, emission.prob});
    }
    trimLocked();
    if (emissions.empty() || !partialCallback_) return true;
    // The callback and text are copied and the callback runs after unlocking, so it may call the
    // locked getters.
    const PartialTranscriptCallback callback = partialCallback_;
    std::string text(trimmingSpacesAndTabs(transcriptCache_));
    lock.unlock();
    callback(std::move(text));
    return true;
}

void StreamingUnifiedAsrManager::appendTokenTiming(std::vector<TokenTiming>& timings, TokenTiming timing) {
    // Clips the previous timing's end to the new start, never below its own start; previous
    // 1.00–1.08 with a new start of 1.04 ends at 1.04.
    if (!timings.empty() && timing.startTime < timings.back().endTime)
        timings.back().endTime = std::max(timings.back().startTime, timing.startTime);
    timings.push_back(std::move(timing));
}

void StreamingUnifiedAsrManager::trimLocked() {
    // Keeps one window length before the consumed point: with 48000 consumed and 32000-sample
    // windows, audio from 16000 onward stays.
    const int64_t keepFrom = windower_.consumedSamples - config_.windowSamples();
    const int64_t drop = keepFrom - samplesGlobalStart_;
    if (drop <= 0 || static_cast<int64_t>(samples_.size()) < drop) return;
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(drop));
    samplesGlobalStart_ = keepFrom;
}

void StreamingUnifiedAsrManager::resetLocked() {
    samples_.clear();
    samplesGlobalStart_ = 0;
    windower_ = UnifiedStreamingWindower{config_};
    transcriptCache_.clear();
    pendingTokenTimings_.clear();
    ++generation_;  // a window waiting for the encoder commits nothing
    if (rnntDecoder_) rnntDecoder_->reset();
}

void StreamingUnifiedAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

std::string StreamingUnifiedAsrManager::getPartialTranscript() const {
    std::lock_guard lock(mutex_);
    return std::string(trimmingSpacesAndTabs(transcriptCache_));
}

std::vector<TokenTiming> StreamingUnifiedAsrManager::consumeTokenTimings() {
    std::lock_guard lock(mutex_);
    // Takes the queue and leaves it empty, so each timing is handed out once.
    return std::exchange(pendingTokenTimings_, {});
}

std::vector<WordTiming> StreamingUnifiedAsrManager::consumeWordTimings() {
    // This drains the same queue as consumeTokenTimings, so mixing the two splits the tokens
    // between them.
    return buildWordTimings(consumeTokenTimings());
}

UnifiedStreamingWindower StreamingUnifiedAsrManager::windower() const {
    std::lock_guard lock(mutex_);
    return windower_;
}

int64_t StreamingUnifiedAsrManager::samplesGlobalStart() const {
    std::lock_guard lock(mutex_);
    return samplesGlobalStart_;
}

size_t StreamingUnifiedAsrManager::retainedSampleCount() const {
    std::lock_guard lock(mutex_);
    return samples_.size();
}

}  // namespace vokaline
