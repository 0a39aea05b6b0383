/*
 * Turns the transcript's word list into SRT or WebVTT cues. wordSpeakers first gives each word its
 * speaker. One pass over adjacent word pairs then decides where each cue ends, and appendCue
 * writes the cue's number, time range, speaker prefix and raw or escaped text. Only word timings,
 * texts and speaker spans matter; paragraph segments play no part.
 */
#include "LorvaneCore/Export/SubtitleExport.h"

#include "LorvaneCore/Shared/Timecode.h"
#include "LorvaneCore/Text/UnicodeText.h"
#include "LorvaneCore/Transcript/Transcript.h"

#include <algorithm>
#include <vector>

namespace lorvane::TranscriptExporter {
namespace {

constexpr double cuePauseSeconds = 0.8;
constexpr double maxCueSeconds = 6.0;
constexpr std::size_t maxCueCharacters = 84;
constexpr std::size_t sentenceBreakCharacters = 30;
// Sets a floor on how long a cue is shown: a word spanning 12.00–12.10 s gets a cue ending at
// 12.40 s.
constexpr double minCueSeconds = 0.4;

bool endsSentence(std::string_view word) {
    if (word.empty()) return false;
    const char last = word.back();
    // Only the final character is checked, so a closing quote or bracket after the mark hides the
    // sentence end.
    if (last == '.' || last == '!' || last == '?') return true;
    constexpr std::string_view ellipsis = "…";
    return word.size() >= ellipsis.size() && word.substr(word.size() - ellipsis.size()) == ellipsis;
}

// Grapheme clusters; plain ASCII without a carriage return counts by bytes.
std::size_t length(std::string_view word) {
    const bool simple =
        std::all_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\r'; });
    return simple ? word.size() : characterCount(word);
}

// Speaker of each word; later spans overwrite earlier ones.
std::vector<const std::string*> wordSpeakers(const Transcript& transcript) {
    const auto wordCount = static_cast<int64_t>(transcript.words().size());
    std::vector<const std::string*> speakers(transcript.words().size(), nullptr);
    for (const auto& span : transcript.speakers()) {
        const WordRange& range = span.wordRange;
        // Words that no valid span covers keep nullptr. sameSpeaker counts nullptr equal only to
        // another nullptr, so entering or leaving an unattributed stretch also splits a cue.
        if (range.first() < 0 || range.last() >= wordCount || range.last() < range.first()) continue;
        for (int64_t index = range.first(); index <= range.last(); ++index) {
            speakers[static_cast<std::size_t>(index)] = &span.speakerId;
        }
    }
    return speakers;
}

void appendCueText(std::string& output, std::string_view text, CueText cueText) {
    if (cueText == CueText::asSpoken) {
        output += text;
        return;
    }
    for (char character : text) {
        switch (character) {
            case '&': output += "&amp;"; break;
            case '<': output += "&lt;"; break;
            case '>': output += "&gt;"; break;
            default: output += character; break;
        }
    }
}

bool sameSpeaker(const std::string* a, const std::string* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return *a == *b;
}

}  // namespace

std::string subtitles(const Transcript& transcript, std::string_view separator, std::optional<std::string_view> header,
                      bool numbered, CueText cueText) {
    const auto& words = transcript.words();
    std::string output;
    if (header) output += *header;
    if (words.empty()) return output;

    const std::vector<const std::string*> speakers = wordSpeakers(transcript);
    const bool withPrefixes = transcript.speakerCount() >= 2;
    std::size_t cueNumber = 0;

    const auto appendCue = [&](std::size_t first, std::size_t last) {
        // A blank line separates cues. With a header, the first cue gets one too, so "WEBVTT\n" is
        // followed by an empty line.
        if (header || cueNumber > 0) output += '\n';
        ++cueNumber;
        const double start = words[first].startSeconds;
        const double end = std::max(start + minCueSeconds, words[last].endSeconds);
        if (numbered) {
            output += std::to_string(cueNumber);
            output += '\n';
        }
        output += formatSubtitleTimecode(start, separator);
        output += " --> ";
        output += formatSubtitleTimecode(end, separator);
        output += '\n';
        // Cues always break at a speaker change, so the first word's speaker holds for the whole
        // cue.
        if (withPrefixes && speakers[first] != nullptr) {
            appendCueText(output, transcript.displayName(*speakers[first]), cueText);
            output += ": ";
        }
        std::string text;
        for (std::size_t index = first; index <= last; ++index) TranscriptSegment::appendPiece(text, words[index].text);
        appendCueText(output, text, cueText);
        output += '\n';
    };

    std::size_t cueStart = 0;
    std::size_t cueCharacters = 0;  // Σ (length + 1) of the cue's words so far
    std::size_t previousLength = length(words[0].text);
    for (std::size_t index = 1; index < words.size(); ++index) {
        // cueCharacters + wordLength equals the cue's length with one space between words. For
        // example, "Hello world" counts (5 + 1) + (5 + 1) = 12, and adding a 7-letter word gives
        // 19.
        cueCharacters += previousLength + 1;
        const std::size_t wordLength = length(words[index].text);
        const auto& previous = words[index - 1];
        const auto& word = words[index];
        // A word longer than 84 characters still forms a cue of its own. The length rule splits
        // before it, and on the next pass the counter already exceeds 84, so it splits again after
        // it.
        const bool split = !sameSpeaker(speakers[index - 1], speakers[index]) ||
                           word.startSeconds - previous.endSeconds >= cuePauseSeconds ||
                           word.endSeconds - words[cueStart].startSeconds > maxCueSeconds ||
                           cueCharacters + wordLength > maxCueCharacters ||
                           (endsSentence(previous.text) && cueCharacters >= sentenceBreakCharacters);
        if (split) {
            appendCue(cueStart, index - 1);
            cueStart = index;
            cueCharacters = 0;
        }
        previousLength = wordLength;
    }
    // The loop only closes cues before a word, so the last open cue is written here; since words
    // is non-empty, it holds at least one word.
    appendCue(cueStart, words.size() - 1);
    return output;
}

}  // namespace lorvane::TranscriptExporter
