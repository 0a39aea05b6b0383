#pragma once

#include "LorvaneCore/Diarization/DiarizationQuality.h"
#include "LorvaneCore/Diarization/SpeakerDiarizer.h"
#include "LorvaneCore/Transcript/SpeakerSpan.h"
#include "LorvaneCore/Transcript/TranscriptWord.h"

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace lorvane {

// The speaker layer of a transcript: runs the offline diarizer over the
// recording and gives each word the speaker whose segment overlaps it most.
class Diarization {
public:
    using Progress = std::function<void(double fraction)>;

    // One diarizer segment, its times widened to double.
    struct Segment {
        std::string speakerId;
        double start = 0;
        double end = 0;
    };

    static constexpr double minimumDurationSeconds = 120;

    // Whether a recording is long enough to ask for speakers (120 s and more).
    static bool isWorthwhile(double durationSeconds) { return durationSeconds >= minimumDurationSeconds; }

    // Speaker spans over the words (none without words; the diarizer is then
    // not made). While the models are fetched and checked, `modelProgress`
    // hears of it; `progress` then follows the diarization. Throws the model
    // preparation's errors unchanged, SpeakerModelRefusal for a graph whose
    // predictions the stages cannot read or that fails as it runs, and
    // DiarizationError for any other failed diarization (its reason in the
    // interface language).
    static std::vector<SpeakerSpan> speakerLayer(const std::vector<TranscriptWord>& words,
                                                 const std::filesystem::path& audio, DiarizationQuality quality,
                                                 const Progress& progress = {}, std::stop_token stop = {},
                                                 const SpeakerDiarizerFactory& makeDiarizer = {},
                                                 const ModelFetchHandler& modelProgress = {});

    // Each word's speaker from segments sorted by start (one pass with a
    // cursor): the segment overlapping it most, an earlier one on a tie; a word
    // overlapping none keeps the speaker of the word before it.
    static std::vector<SpeakerSpan> assignSpeakers(const std::vector<Segment>& segments,
                                                   const std::vector<TranscriptWord>& words);
};

}  // namespace lorvane
