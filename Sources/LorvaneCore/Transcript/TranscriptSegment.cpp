/*
 * Renders a paragraph as text at three levels: the raw recognised words, the words with glossary
 * substitutions, or polished text, which overrides both. All three joins go through appendPiece,
 * which puts one space between pieces unless the next piece opens with closing punctuation.
 */
#include "LorvaneCore/Transcript/TranscriptSegment.h"

#include "LorvaneCore/Transcript/TextEdges.h"

#include <algorithm>

namespace lorvane {

double TranscriptSegment::startSeconds() const { return words.empty() ? 0 : words.front().startSeconds; }

double TranscriptSegment::endSeconds() const { return words.empty() ? 0 : words.back().endSeconds; }

void TranscriptSegment::appendPiece(std::string& result, std::string_view piece) {
    // The first piece is taken as is, so leading empty pieces leave the result empty and the next
    // piece gets no leading space.
    if (result.empty()) {
        result.assign(piece);
        return;
    }
    if (!textedges::startsWithClosingPunctuation(piece)) result.push_back(' ');
    result.append(piece);
}

std::string TranscriptSegment::join(const std::vector<std::string>& pieces) {
    std::string result;
    for (const auto& piece : pieces) appendPiece(result, piece);
    return result;
}

std::string TranscriptSegment::recognizedText() const {
    std::string result;
    for (const auto& word : words) appendPiece(result, word.text);
    return result;
}

// Walks word indices from the range's first word. At each index, the first glossary span that
// starts there replaces every word it covers; otherwise the word itself is appended. Example:
// range 10–14 with a span 11–12 whose text is "X" gives word 10, X, word 13, word 14.
std::string TranscriptSegment::text() const {
    if (glossaryReplacements.empty()) return recognizedText();
    std::string result;
    const int64_t first = wordRange.first();
    // Stops at the last word the segment holds, whatever its range says.
    const int64_t end = std::min(wordRange.last() + 1, first + static_cast<int64_t>(words.size()));
    int64_t i = first;
    while (i < end) {
        const auto replacement = std::find_if(glossaryReplacements.begin(), glossaryReplacements.end(),
                                              [i](const GlossarySpan& span) { return span.wordRange.first() == i; });
        if (replacement != glossaryReplacements.end()) {
            appendPiece(result, replacement->text);
            // A stored range may end anywhere up to the largest index: compare
            // before adding one.
            const int64_t replacedLast = replacement->wordRange.last();
            // A span reaching past the segment's end stops the walk there, so no word beyond the
            // held ones is read.
            i = replacedLast >= end ? end : std::max(i + 1, replacedLast + 1);
        } else {
            // words holds only this paragraph's words, so the absolute index is shifted by the
            // range's first index.
            appendPiece(result, words[static_cast<size_t>(i - first)].text);
            ++i;
        }
    }
    return result;
}

std::string TranscriptSegment::displayText() const { return polishedText ? *polishedText : text(); }

}  // namespace lorvane
