/*
 * Runs a speaker diarizer over a recording and maps its time segments onto transcript words.
 * speakerLayer builds the diarizer from the quality's config and prepares its models. It then runs
 * the diarizer with progress and cancellation, sorts the segments by start and logs a summary
 * line. assignSpeakers picks each word's speaker in one pass and passes the per-word speakers to
 * Transcript::speakerSpans, which returns the spans.
 */
#include "LorvaneCore/Diarization/Diarization.h"

#include "LorvaneCore/Diarization/DiarizationError.h"
#include "LorvaneCore/Diarization/DiarizationQualityConfig.h"
#include "LorvaneCore/Diarization/DiarizerAudioFaultText.h"
#include "LorvaneCore/Diarization/SpeakerModelRefusal.h"
#include "LorvaneCore/Language/InterfaceLanguage.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Transcript/Transcript.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/FixedText.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>

namespace lorvane {

std::vector<SpeakerSpan> Diarization::speakerLayer(const std::vector<TranscriptWord>& words,
                                                   const std::filesystem::path& audio, DiarizationQuality quality,
                                                   const Progress& progress, std::stop_token stop,
                                                   const SpeakerDiarizerFactory& makeDiarizer,
                                                   const ModelFetchHandler& modelProgress) {
    // The early return skips making the diarizer and preparing its models.
    if (words.empty()) return {};
    const auto start = std::chrono::steady_clock::now();
    const std::unique_ptr<SpeakerDiarizer> diarizer =
        (makeDiarizer ? makeDiarizer : defaultSpeakerDiarizerFactory())(config(quality));
    diarizer->prepareModels(modelProgress);

    std::vector<vokaline::TimedSpeakerSegment> found;
    try {
        found = diarizer->process(
            audio,
            [&progress](int64_t completed, int64_t total) {
                // The fraction is completed over total, e.g. 30 of 120 gives 0.25; a total below 1
                // is skipped, which avoids dividing by zero.
                if (progress && total >= 1) progress(static_cast<double>(completed) / static_cast<double>(total));
            },
            stop);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const SpeakerModelRefusal&) {
        throw;  // a graph that gave what the stages cannot read: no fault of the audio
    } catch (const std::exception& error) {
        throw DiarizationError::audioUnreadable(diarizerAudioFaultText(error));
    }

    std::vector<Segment> segments;
    segments.reserve(found.size());
    // The set counts distinct speaker ids, but only for the log line.
    std::set<std::string> speakers;
    for (const auto& segment : found) {
        segments.push_back({segment.speakerId, segment.startTimeSeconds, segment.endTimeSeconds});
        speakers.insert(segment.speakerId);
    }
    // stable_sort keeps the diarizer's order among segments with the same start, and
    // assignSpeakers resolves ties in overlap by that order.
    std::stable_sort(segments.begin(), segments.end(),
                     [](const Segment& a, const Segment& b) { return a.start < b.start; });

    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The last word's end stands in for the audio length; e.g. words ending at 600 s after 20 s of
    // work log ×30.
    const double lastEnd = words.back().endSeconds;
    const auto voices = static_cast<int64_t>(speakers.size());
    std::string line = "Диаризация (" + std::string(rawValue(quality)) + "): " + std::to_string(segments.size()) +
                       " интервалов, " + std::to_string(voices) + " " +
                       pluralizeRU(voices, "голос", "голоса", "голосов") + " за " + platform::fixedText(elapsed, 1) +
                       " с";
    // Both checks keep the speed ratio from dividing by zero and from being shown when the words
    // end at 0.
    if (elapsed > 0 && lastEnd > 0)
        line += " (×" + platform::fixedText(lastEnd / elapsed, 0) + " от реального времени)";
    log(line);

    // Without segments no word gets a speaker, so there are no spans.
    if (segments.empty()) return {};
    return assignSpeakers(segments, words);
}

std::vector<SpeakerSpan> Diarization::assignSpeakers(const std::vector<Segment>& segments,
                                                     const std::vector<TranscriptWord>& words) {
    std::vector<std::optional<std::string>> speakerOfWord;
    speakerOfWord.reserve(words.size());
    // cursor is the first segment that can still reach the current word and only moves forward;
    // later words are taken to start no earlier.
    std::size_t cursor = 0;
    // current carries the last chosen speaker to words that overlap no segment; until a first
    // match it stays null and those words get no speaker.
    const std::string* current = nullptr;
    for (const TranscriptWord& word : words) {
        const double wordStart = word.startSeconds;
        const double wordEnd = word.endSeconds;
        const Segment* winner = nullptr;
        double bestOverlap = 0;
        bool metCandidate = false;
        for (std::size_t index = cursor; index < segments.size(); ++index) {
            const Segment& segment = segments[index];
            if (segment.end < wordStart) {
                // Only segments that end before the first candidate are dropped for good; the
                // cursor never passes a candidate, which may still overlap the next word.
                if (!metCandidate) cursor = index + 1;
                continue;
            }
            // The segments are sorted by start, so once one starts after the word ends, no later
            // one can overlap it.
            if (segment.start > wordEnd) break;
            metCandidate = true;
            const double overlap = std::min(segment.end, wordEnd) - std::max(segment.start, wordStart);
            // Strict > keeps the earlier segment on equal overlap, and a segment that only touches
            // the word (overlap 0) never wins. For example, word 1.0–2.0 against A 0.5–1.4 (0.4)
            // and B 1.2–3.0 (0.8) gives B.
            if (overlap > bestOverlap) {
                bestOverlap = overlap;
                winner = &segment;
            }
        }
        if (winner) current = &winner->speakerId;
        speakerOfWord.push_back(current ? std::optional<std::string>(*current) : std::nullopt);
    }
    return Transcript::speakerSpans(speakerOfWord);
}

}  // namespace lorvane
