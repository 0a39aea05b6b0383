#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lorvane {
class Transcript;
}

namespace lorvane::TranscriptExporter {

// How the words reach a cue's text: as they are (SRT), or with "&", "<" and ">"
// written as "&amp;", "&lt;" and "&gt;" so that a player never reads the
// speech as markup (WebVTT).
enum class CueText { asSpoken, webVTTEscaped };

// Subtitle cues regrouped from the words (not the paragraphs): a new cue at a
// speaker change, a pause of 0.8 s, past 6 s, past 84 characters, or after a
// sentence end once the cue holds 30 characters. `separator` goes between
// seconds and milliseconds (SRT ",", WebVTT "."); `header` comes first (WebVTT
// "WEBVTT\n"); `numbered` puts the cue number above each cue (SRT); `cueText`
// applies to the speaker prefix and the words alike. Uses the recognised words
// only. Never fails.
std::string subtitles(const Transcript& transcript, std::string_view separator, std::optional<std::string_view> header,
                      bool numbered, CueText cueText);

}  // namespace lorvane::TranscriptExporter
