/*
 * Builds transcripts for the transcript tests. word fixes confidence at 0.9, and makeTranscript
 * wraps words, speaker spans and names in a Russian transcript with fixed file name, duration and
 * creation time. twoSpeakerTranscript adds a polished and a glossary layer. transcriptOfParagraphs
 * makes one word per space-separated token with explicit paragraph spans.
 */
#include "Transcript/TranscriptFixtures.h"

namespace lorvane::testing {

TranscriptWord word(std::string text, double start, double end) {
    return TranscriptWord{std::move(text), start, end, 0.9f};
}

Transcript makeTranscript(std::vector<TranscriptWord> words, std::vector<SpeakerSpan> speakers,
                          Transcript::SpeakerNames names) {
    return Transcript("встреча.m4a", 65, TranscriptionLanguage::russian, platform::dateFromUnixSeconds(1740821400), 10,
                      5, std::move(words), std::move(speakers), {}, {}, {}, std::move(names));
}

// There are eight words: A speaks 0–4, B speaks 5–7, and only A has a name. The polished span
// covers exactly A's words, while the glossary span replaces only the last word. The polish reuses
// the transcript's own createdAt.
Transcript twoSpeakerTranscript() {
    Transcript transcript = makeTranscript(
        {word("Привет,", 0.0, 0.5), word("коллеги.", 0.5, 1.0), word("Начнём", 1.2, 1.6), word("с", 1.6, 1.7),
         word("<бюджета>.", 1.7, 2.4), word("Да,", 4.0, 4.3), word("давайте", 4.3, 4.8), word("кубер.", 4.8, 5.3)},
        {SpeakerSpan{WordRange(0, 4), "A"}, SpeakerSpan{WordRange(5, 7), "B"}}, {{"A", "Анна & Ко"}});
    transcript.applyPolishedLayer(
        {PolishedSpan{WordRange(0, 4), "Привет, коллеги! Начнём с бюджета.", "model", 1, transcript.createdAt()}});
    transcript.applyGlossaryLayer({GlossarySpan{WordRange(7, 7), "Kubernetes.", "rule", 0.9}});
    return transcript;
}

// Word times come from a running word index, so later paragraphs continue where earlier ones
// ended. The duration equals the total word count.
Transcript transcriptOfParagraphs(const std::vector<ParagraphText>& paragraphs, Transcript::SpeakerNames names) {
    std::vector<TranscriptWord> words;
    std::vector<SpeakerSpan> speakers;
    std::vector<ParagraphSpan> spans;
    for (const ParagraphText& paragraph : paragraphs) {
        const auto first = static_cast<int64_t>(words.size());
        size_t start = 0;
        // The "<=" lets the token after the last space be read. For "a b", start 0 gives "a" and
        // start 2 reaches npos and gives "b"; start 4 then ends the loop. The end > start check
        // skips empty stretches from double, leading or trailing spaces.
        while (start <= paragraph.text.size()) {
            size_t end = paragraph.text.find(' ', start);
            if (end == std::string::npos) end = paragraph.text.size();
            if (end > start) {
                const double at = static_cast<double>(words.size());
                words.push_back(word(paragraph.text.substr(start, end - start), at, at + 1));
            }
            start = end + 1;
        }
        const auto last = static_cast<int64_t>(words.size()) - 1;
        spans.push_back(ParagraphSpan{WordRange(first, last)});
        // A paragraph without a speaker gets no speaker span, so its words stay unassigned.
        if (paragraph.speaker) speakers.push_back(SpeakerSpan{WordRange(first, last), *paragraph.speaker});
    }
    return Transcript("встреча.m4a", static_cast<double>(words.size()), TranscriptionLanguage::russian,
                      platform::dateFromUnixSeconds(1740821400), 10, 5, std::move(words), std::move(speakers),
                      std::move(spans), {}, {}, std::move(names));
}

}  // namespace lorvane::testing
