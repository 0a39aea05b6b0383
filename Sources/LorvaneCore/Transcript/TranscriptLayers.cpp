// The transcript's segment view, its speaker queries and the operations that
// replace a whole layer.
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Transcript/Transcript.h"
#include "LorvaneCore/Transcript/TranscriptAssembly.h"

#include <algorithm>
#include <unordered_set>

namespace lorvane {

namespace {

// Copies the spans whose range lies wholly within [0, wordCount), keeping their order. A span
// reaching even one index past the end is dropped whole, not clipped. Example: with 10 words, 2–9
// stays and 8–10 goes.
template <class Span>
std::vector<Span> spansWithinWords(const std::vector<Span>& spans, int64_t wordCount) {
    std::vector<Span> kept;
    kept.reserve(spans.size());
    for (const auto& span : spans)
        if (span.wordRange.isValid(wordCount)) kept.push_back(span);
    return kept;
}

}  // namespace

// Builds one segment per paragraph whose range fits the words and silently skips the rest. Each
// segment gets the speaker of its first word, a fresh copy of its words, the polished text for its
// exact range and every glossary span overlapping it.
std::vector<TranscriptSegment> Transcript::segments() const {
    const int64_t wordCount = static_cast<int64_t>(words_.size());
    std::vector<TranscriptSegment> segments;
    segments.reserve(paragraphs_.size());
    for (const auto& paragraph : paragraphs_) {
        const WordRange& range = paragraph.wordRange;
        if (!range.isValid(wordCount)) continue;
        std::vector<GlossarySpan> replacements;
        // Overlap, not containment: a span starting before the paragraph is included here, yet
        // text() applies only the spans that begin inside it.
        for (const auto& span : glossary_)
            if (span.wordRange.overlaps(range)) replacements.push_back(span);
        segments.push_back(TranscriptSegment{
            range, speakerId(range.first()),
            std::vector<TranscriptWord>(words_.begin() + range.first(), words_.begin() + range.last() + 1),
            polishedText(range), std::move(replacements)});
    }
    return segments;
}

// Paragraphs are separated by a blank line; a transcript with no segments gives an empty string.
std::string Transcript::plainText() const {
    std::string text;
    bool first = true;
    for (const auto& segment : segments()) {
        if (!first) text += "\n\n";
        first = false;
        text += segment.displayText();
    }
    return text;
}

// The first span containing the index wins where spans overlap. An index in no span gives nullopt.
std::optional<std::string> Transcript::speakerId(int64_t wordIndex) const {
    for (const auto& span : speakers_)
        if (span.wordRange.contains(wordIndex)) return span.speakerId;
    return std::nullopt;
}

// Searches from the back, so among spans with an identical range the last one added wins. Ranges
// that merely overlap do not match.
std::optional<std::string> Transcript::polishedText(const WordRange& range) const {
    for (auto span = polished_.rbegin(); span != polished_.rend(); ++span)
        if (span->wordRange == range) return span->text;
    return std::nullopt;
}

// An id with no stored name is shown as the raw id.
std::string Transcript::displayName(const std::string& speakerId) const {
    const auto found = speakerNames_.find(speakerId);
    return found != speakerNames_.end() ? found->second : speakerId;
}

// Counts distinct ids, not spans. The views point into speakers_ and live only for this call.
int64_t Transcript::speakerCount() const {
    std::unordered_set<std::string_view> distinct;
    for (const auto& span : speakers_) distinct.insert(span.speakerId);
    return static_cast<int64_t>(distinct.size());
}

// The order matters. Spans are filtered against the words first, paragraphs are rebuilt from them,
// and polished spans are pruned only afterwards, against the new paragraph ranges. A polished span
// survives only if its range equals some new paragraph exactly; the glossary is left untouched.
void Transcript::applySpeakerLayer(const std::vector<SpeakerSpan>& spans) {
    speakers_ = spansWithinWords(spans, static_cast<int64_t>(words_.size()));
    paragraphs_ = TranscriptAssembly::makeParagraphs(words_, speakers_);
    if (polished_.empty()) return;
    std::unordered_set<WordRange> paragraphRanges;
    paragraphRanges.reserve(paragraphs_.size());
    for (const auto& paragraph : paragraphs_) paragraphRanges.insert(paragraph.wordRange);
    const size_t before = polished_.size();
    std::erase_if(polished_, [&](const PolishedSpan& span) { return !paragraphRanges.contains(span.wordRange); });
    const size_t dropped = before - polished_.size();
    if (dropped > 0)
        log("Транскрипт: разбивка изменилась после диаризации, " + std::to_string(dropped) +
            " причёсанных кусков отброшено");
}

// Replaces the layer with no check against paragraphs. A span whose range matches no paragraph is
// stored, but segments() never shows it.
void Transcript::applyPolishedLayer(const std::vector<PolishedSpan>& spans) {
    polished_ = spansWithinWords(spans, static_cast<int64_t>(words_.size()));
}

// Replaces the whole glossary, dropping spans that reach outside the words.
void Transcript::applyGlossaryLayer(const std::vector<GlossarySpan>& spans) {
    glossary_ = spansWithinWords(spans, static_cast<int64_t>(words_.size()));
}

}  // namespace lorvane
