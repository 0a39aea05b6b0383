/*
 * Trims silence from an audio file in two passes. detectSpeech streams the file through the
 * detector one buffer at a time and turns its start and end events into speech segments in
 * seconds. writeCondensed reads the file again and copies only those segments into a new mono WAV,
 * each followed by a silent gap, recording where each span lands. condense runs both, skips the
 * write when the silence share is below the minimum, and logs the timing in Russian.
 */
#include "LorvaneCore/Speech/SpeechDetection.h"

#include "LorvaneCore/Import/MediaImport.h"
#include "LorvaneCore/Log/Logger.h"
#include "Platform/Elapsed.h"
#include "LorvaneCore/Speech/SpeechDetectionError.h"
#include "LorvaneCore/Speech/WAVWriter.h"
#include "Platform/Audio/AudioFile.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/FixedText.h"
#include "Platform/LocalizedDescription.h"
#include "Platform/UUID.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>

namespace lorvane {

namespace {

constexpr uint32_t bufferFrames = 4096;
// The detector's sample indices are turned into seconds at this rate, whatever the file's own
// rate.
constexpr double detectorRate = 16000.0;
// Lead given to an end event that arrives with no open start: an end at 2.0 s becomes the segment
// 1.9–2.0 s, and an end at 0.05 s becomes 0–0.05 s.
constexpr double endWithoutStartLead = 0.1;

// The first channel of what the buffer holds (the processing format is float).
std::span<const float> firstChannel(const platform::PCMBuffer& buffer) {
    // Only channel 0 reaches the detector and the writer; any other channels are dropped.
    return {buffer.floatChannelData(0), buffer.frameLength()};
}

platform::PCMBuffer makeBuffer(const platform::AudioFile& file) {
    auto buffer = platform::PCMBuffer::make(file.processingFormat(), bufferFrames);
    // A failed allocation is reported as unreadable audio, so callers see a single error kind.
    if (!buffer) throw SpeechDetectionError::audioUnreadable("не удалось выделить буфер");
    return std::move(*buffer);
}

}  // namespace

std::filesystem::path SpeechDetection::defaultOutputFolder() {
    // Made owner-only when missing; a failure shows when the file is created.
    try {
        return MediaImport::makeTemporaryDirectory();
    } catch (const std::exception&) {
        return MediaImport::temporaryDirectory();
    }
}

std::vector<vokaline::VadSegment> SpeechDetection::detectSpeech(const std::filesystem::path& audio,
                                                                SpeechDetector& detector, const Progress& progress,
                                                                std::stop_token stop) {
    std::optional<platform::AudioFile> opened;
    try {
        opened.emplace(audio);
    } catch (const platform::AudioFileError& error) {
        // Errors from opening the file are rewrapped, with their localized text as the reason.
        throw SpeechDetectionError::audioUnreadable(platform::localizedDescription(error));
    }
    platform::AudioFile& file = *opened;
    const double rate = file.processingFormat().sampleRate;
    const int64_t frames = file.length();
    // The negated test also catches a NaN rate, and a zero-length file counts as empty.
    if (!(rate > 0) || frames <= 0) throw SpeechDetectionError::audioUnreadable("пустой файл");
    platform::PCMBuffer buffer = makeBuffer(file);

    vokaline::VadStreamState state = detector.makeStreamState();
    const auto& config = vokaline::VadSegmentationConfig::defaultConfig();
    std::vector<vokaline::VadSegment> segments;
    bool startIsOpen = false;
    double openStart = 0;
    int64_t processed = 0;
    while (file.framePosition() < frames) {
        // Cancellation is checked only before each chunk, so a chunk already in progress always
        // finishes.
        if (stop.stop_requested()) throw platform::CancellationError();
        file.read(buffer, bufferFrames);
        // A file that reports more frames than it yields ends the loop here instead of spinning.
        if (buffer.frameLength() == 0) break;
        vokaline::VadStreamResult result =
            detector.processStreamingChunk(firstChannel(buffer), state, config, false, 1);
        state = std::move(result.state);
        if (result.event) {
            const double time = static_cast<double>(result.event->sampleIndex) / detectorRate;
            if (result.event->isStart()) {
                // A second start with no end in between just moves the open start forward.
                openStart = time;
                startIsOpen = true;
            } else {
                const double start = startIsOpen ? openStart : std::max(time - endWithoutStartLead, 0.0);
                // Zero-length or inverted spans are dropped. For example, an end at 0 s with no
                // start gives 0–0 and is skipped.
                if (start < time) segments.push_back({start, time});
                startIsOpen = false;
            }
        }
        processed += buffer.frameLength();
        // Example: for 10,000 frames the reports are 0.41, 0.82 and 1.0, after buffers of 4,096,
        // 4,096 and 1,808 frames.
        if (progress) progress(std::min(static_cast<double>(processed) / static_cast<double>(frames), 1.0));
    }
    const double duration = static_cast<double>(frames) / rate;
    // Speech still open at the end closes at the file's duration, which is frames divided by rate.
    if (startIsOpen && openStart < duration) segments.push_back({openStart, duration});
    return segments;
}

CondensedAudio SpeechDetection::writeCondensed(const std::filesystem::path& source,
                                               const std::vector<vokaline::VadSegment>& segments,
                                               const std::filesystem::path& outputFolder) {
    platform::AudioFile file(source);
    const double rate = file.processingFormat().sampleRate;
    const int64_t frames = file.length();

    std::error_code ignored;
    // A failure here is ignored; it shows when the writer creates the file.
    std::filesystem::create_directories(outputFolder, ignored);
    // Eight characters of a random UUID keep names apart in a shared folder.
    const std::filesystem::path url = outputFolder / (platform::UUID::random().string().substr(0, 8) + "-speech.wav");
    // Mono, at the file's rate truncated to an integer.
    WAVWriter writer(url, static_cast<int>(rate), 1);
    // At 16,000 Hz the gap is floor(2,400.0) = 2,400 frames.
    const auto gapFrames = static_cast<int64_t>(std::floor(rate * gapSeconds));
    platform::PCMBuffer buffer = makeBuffer(file);

    CondensedAudio condensed;
    condensed.url = url;
    // The cursor counts frames: each span's start is one division of a whole
    // number, so the time of its first kept frame is exactly its start.
    int64_t cursor = 0;
    for (const vokaline::VadSegment& segment : segments) {
        // Example at 16,000 Hz: a segment of 1.2–2.5 s copies frames 19,200 to 40,000, which is
        // 20,800 frames. The end is capped at the file's length.
        const auto first = static_cast<int64_t>(std::floor(std::max(0.0, rate * segment.startTime)));
        const auto end =
            static_cast<int64_t>(std::floor(std::min(rate * segment.endTime, static_cast<double>(frames))));
        if (first >= end) continue;
        file.seek(first);
        int64_t copied = 0;
        while (copied < end - first) {
            // Each read asks for at most one buffer and never goes past the segment's end.
            file.read(buffer, static_cast<uint32_t>(std::min<int64_t>(end - first - copied, bufferFrames)));
            if (buffer.frameLength() == 0) break;
            writer.append(firstChannel(buffer));
            copied += buffer.frameLength();
        }
        // A segment with nothing copied gets no span and no gap, so the cursor counts only written
        // frames.
        if (copied > 0) {
            condensed.spans.push_back(
                {segment.startTime, static_cast<double>(cursor) / rate, static_cast<double>(copied) / rate});
            cursor += copied;
            if (gapFrames > 0) {
                writer.appendSilence(gapFrames);
                cursor += gapFrames;
            }
        }
    }
    writer.close();
    condensed.originalSeconds = static_cast<double>(frames) / rate;
    // This includes the gap written after the last segment.
    condensed.condensedSeconds = static_cast<double>(cursor) / rate;
    return condensed;
}

std::optional<CondensedAudio> SpeechDetection::condense(const std::filesystem::path& audio, double durationSeconds,
                                                        SpeechDetector& detector, const Progress& progress,
                                                        std::stop_token stop,
                                                        const std::optional<std::filesystem::path>& outputFolder) {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<vokaline::VadSegment> segments = detectSpeech(audio, detector, progress, stop);
    // Only detection is timed; the write is not.
    const double detection = platform::secondsSince(start);
    if (segments.empty()) throw SpeechDetectionError::noSpeechFound();

    double speech = 0;
    for (const auto& segment : segments) speech += segment.endTime - segment.startTime;
    // With an unknown duration (zero or negative), the silence is 0. That is below the minimum, so
    // nothing is condensed.
    const double silence = durationSeconds > 0 ? 1 - speech / durationSeconds : 0;
    // Example: 60 s with 50 s of speech gives a silence of 1/6 and is condensed; 57 s of speech
    // gives 0.05 and returns none.
    if (!isWorthCondensing(silence)) {
        // Percentages are truncated, so 16.7% logs as 16.
        log("VAD: тишины " + std::to_string(static_cast<int64_t>(silence * 100)) +
            "% — вырезать нечего, распознаю файл целиком (поиск занял " + platform::fixedText(detection, 2) + " с)");
        return std::nullopt;
    }
    CondensedAudio condensed = writeCondensed(audio, segments, outputFolder.value_or(defaultOutputFolder()));
    // The speed is 0 when detection took no measurable time.
    const double speed = detection > 0 ? durationSeconds / detection : 0;
    log("VAD: речи " + platform::fixedText(speech, 1) + " с из " + platform::fixedText(durationSeconds, 1) +
        " с, вырезано " + std::to_string(static_cast<int64_t>(condensed.removedFraction() * 100)) + "% за " +
        platform::fixedText(detection, 2) + " с (×" + platform::fixedText(speed, 0) + " от реального времени)");
    return condensed;
}

}  // namespace lorvane
