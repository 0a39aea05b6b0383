#pragma once

#include "LorvaneCore/Transcript/GlossarySpan.h"
#include "LorvaneCore/Transcript/TranscriptWord.h"
#include "LorvaneCore/Transcript/WordRange.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// One paragraph as shown and exported, built by Transcript::segments() and
// never stored.
struct TranscriptSegment {
    WordRange wordRange;
    std::optional<std::string> speakerId;            // speaker of the first word
    std::vector<TranscriptWord> words;               // copies of the paragraph's words
    std::optional<std::string> polishedText;         // polished wording of exactly this range
    std::vector<GlossarySpan> glossaryReplacements;  // every glossary span touching the range

    friend bool operator==(const TranscriptSegment&, const TranscriptSegment&) = default;

    // First word's start and last word's end; 0 without words.
    double startSeconds() const;
    double endSeconds() const;

    // The words' texts joined, glossary ignored (subtitles use this).
    std::string recognizedText() const;
    // The words' texts with the glossary replacements that begin inside the
    // paragraph applied, joined.
    std::string text() const;
    // polishedText when present, else text().
    std::string displayText() const;

    // Joins pieces with one space, except that a non-empty piece starting with
    // , . ! ? ; : ) ] } » or … is appended directly; leading empty pieces vanish.
    static std::string join(const std::vector<std::string>& pieces);
    // The same rule, one piece at a time.
    static void appendPiece(std::string& result, std::string_view piece);
};

}  // namespace lorvane
