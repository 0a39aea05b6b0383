/*
 * Routes a transcription request by input kind and size. A file is read from a disk-backed source
 * when streaming is enabled and its resampled length would exceed the streaming threshold;
 * otherwise file and buffer inputs are resampled into memory and passed to the span overload.
 * Audio that fits the model window is zero-padded to exactly maxModelSamples and decoded in one
 * inference. Longer audio goes to ChunkProcessor with a progress callback. The span and
 * disk-backed entry points open a progress session only for audio longer than the window, and they
 * finish or fail that session before returning or rethrowing.
 */
#include "Platform/Audio/AudioFile.h"
#include "Platform/UnicodeText.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/AsrManager.h"
#include "Vokaline/ASR/Parakeet/ChunkProcessor.h"
#include "Vokaline/Shared/ArrayAudioSampleSource.h"
#include "Vokaline/Shared/AudioSourceFactory.h"
#include "Platform/Elapsed.h"

#include <cmath>

namespace vokaline {

namespace {

using Clock = std::chrono::steady_clock;

// Whether the text is empty once white space and line breaks are trimmed.
bool isBlank(const std::string& text) { return platform::trimmedWhitespaceAndNewlines(text).empty(); }

}  // namespace

ASRResult AsrManager::transcribe(const std::filesystem::path& file, TdtDecoderState& decoderState,
                                 std::optional<Language> language, std::stop_token stop) {
    if (config_.streamingEnabled) {
        bool diskBacked = false;
        {
            // The inner block limits the AudioFile's lifetime to this size check, so it is
            // destroyed before either path opens the file again.
            const platform::AudioFile audio(file);
            const double rate = audio.processingFormat().sampleRate;
            // Estimates the sample count after resampling as source frames times target rate over
            // file rate, rounded up. For example, 441000 frames at 44100 Hz with a 16000 Hz target
            // gives 160000.
            const double estimate =
                std::ceil(static_cast<double>(config_.sampleRate) / rate * static_cast<double>(audio.length()));
            diskBacked = estimate > config_.streamingThreshold;
        }
        if (diskBacked) return transcribeDiskBacked(file, decoderState, language, std::move(stop));
    }
    const std::vector<float> samples = audioConverter_.resampleAudioFile(file);
    return transcribe(std::span<const float>(samples), decoderState, language, std::move(stop));
}

ASRResult AsrManager::transcribe(const platform::PCMBuffer& buffer, TdtDecoderState& decoderState,
                                 std::optional<Language> language, std::stop_token stop) {
    const std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
    return transcribe(std::span<const float>(samples), decoderState, language, std::move(stop));
}

ASRResult AsrManager::transcribe(std::span<const float> samples, TdtDecoderState& decoderState,
                                 std::optional<Language> language, std::stop_token stop) {
    // This is the same test transcribeWithState uses to branch to transcribeLong, so a session is
    // opened exactly when chunked processing will report progress.
    const bool long_ = samples.size() > static_cast<size_t>(ASRConstants::maxModelSamples);
    if (long_) progressEmitter_.ensureSession();
    try {
        ASRResult result = transcribeWithState(samples, decoderState, language, std::move(stop));
        if (long_) progressEmitter_.finishSession();
        return result;
    } catch (...) {
        // The session is failed with the exception in flight, and then the original exception
        // propagates unchanged.
        if (long_) progressEmitter_.failSession(std::current_exception());
        throw;
    }
}

ASRResult AsrManager::transcribeWithState(std::span<const float> samples, TdtDecoderState& decoderState,
                                          std::optional<Language> language, std::stop_token stop) {
    if (!isAvailable()) throw ASRError::notInitialized();
    const auto count = static_cast<int64_t>(samples.size());
    // Too-short input is rejected before the long or short branch is chosen, so it applies to
    // both.
    if (count < ASRConstants::minimumRequiredSamples(config_.sampleRate)) throw ASRError::invalidAudioData();
    const auto start = Clock::now();
    if (count > ASRConstants::maxModelSamples) return transcribeLong(samples, language, start, std::move(stop));

    constexpr int64_t frame = ASRConstants::samplesPerEncoderFrame;
    // Rounds count up to a whole number of encoder frames. For example, with a frame of 8 samples,
    // a count of 21 becomes 24.
    const int64_t aligned = (count + frame - 1) / frame * frame;
    // The rounded length is used only while it still fits the window; otherwise the raw count is
    // kept.
    const int64_t originalLength = aligned > count && aligned <= ASRConstants::maxModelSamples ? aligned : count;
    std::vector<float> window(samples.begin(), samples.end());
    // The model always receives a full window; originalLength tells it how many leading samples
    // are real rather than zero padding.
    window.resize(ASRConstants::maxModelSamples, 0.0f);

    WindowOptions options;
    options.originalLength = static_cast<int>(originalLength);
    options.language = language;
    const auto decoded = executeMLInferenceWithTimings(window, options, decoderState, std::move(stop));
    const auto& h = decoded.hypothesis;
    // Duration comes from the unpadded count, not from the aligned or window length.
    return resultFromTokens(h.ySequence, h.timestamps, h.tokenConfidences, h.tokenDurations,
                            static_cast<double>(count) / config_.sampleRate, platform::secondsSince(start));
}

ASRResult AsrManager::resultFromTokens(std::span<const int> tokens, std::span<const int> timestamps,
                                       std::span<const float> confidences, std::span<const int> durations,
                                       double duration, double processingTime) const {
    ASRResult result;
    result.text = convertTokensToText(tokens);
    result.confidence = calculateConfidence(static_cast<int>(tokens.size()), isBlank(result.text), confidences);
    result.duration = duration;
    result.processingTime = processingTime;
    result.tokenTimings = createTokenTimings(tokens, timestamps, confidences, durations);
    return result;
}

std::function<void(double)> AsrManager::progressReporter() {
    // Holds the recognizer weakly: a report never keeps a released recognizer alive.
    return [weak = weak_from_this()](double progress) {
        // If the recognizer has been released, the report is dropped silently.
        if (const auto recognizer = weak.lock()) recognizer->progressEmitter().report(progress);
    };
}

ASRResult AsrManager::transcribeLong(std::span<const float> samples, std::optional<Language> language,
                                     Clock::time_point start, std::stop_token stop) {
    // The samples are copied into a vector held by the source, and the chunk processor reads that
    // copy.
    const ArrayAudioSampleSource source(std::vector<float>(samples.begin(), samples.end()));
    const ChunkProcessor processor(source, source.sampleCount());
    // shared_from_this requires this manager to be owned by a shared_ptr; otherwise it throws
    // std::bad_weak_ptr.
    return processor.process(shared_from_this(), start, progressReporter(), language, std::move(stop));
}

ASRResult AsrManager::transcribeDiskBacked(const std::filesystem::path& file, TdtDecoderState&,
                                           std::optional<Language> language, std::stop_token stop) {
    // This path bypasses transcribeWithState, so it repeats the availability and minimum-length
    // checks itself.
    if (!isAvailable()) throw ASRError::notInitialized();
    const auto start = Clock::now();
    const auto made = AudioSourceFactory().makeDiskBackedSource(file, config_.sampleRate);
    const DiskBackedAudioSampleSource& source = made.source;
    const int64_t count = source.sampleCount();
    // The disk-backed source is cleaned up on every exit: here, after success, and in the catch
    // block.
    if (count < ASRConstants::minimumRequiredSamples(config_.sampleRate)) {
        source.cleanup();
        throw ASRError::invalidAudioData();
    }
    const bool long_ = count > ASRConstants::maxModelSamples;
    if (long_) progressEmitter_.ensureSession();
    try {
        const ChunkProcessor processor(source, count);
        ASRResult result = processor.process(shared_from_this(), start, progressReporter(), language, std::move(stop));
        source.cleanup();
        if (long_) progressEmitter_.finishSession();
        return result;
    } catch (...) {
        source.cleanup();
        if (long_) progressEmitter_.failSession(std::current_exception());
        throw;
    }
}

}  // namespace vokaline
