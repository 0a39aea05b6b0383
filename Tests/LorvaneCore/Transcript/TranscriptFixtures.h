#pragma once

#include "LorvaneCore/Transcript/Transcript.h"

#include <optional>
#include <string>
#include <vector>

namespace lorvane::testing {

TranscriptWord word(std::string text, double start, double end);

// A transcript of the given words; the paragraphs are built from the words
// and speakers. Created 1 March 2025 09:30 UTC, 65 s long.
Transcript makeTranscript(std::vector<TranscriptWord> words, std::vector<SpeakerSpan> speakers = {},
                          Transcript::SpeakerNames names = {});

// Two speakers ("A" named "Анна & Ко", "B" unnamed) over two paragraphs:
// "Привет, коллеги. Начнём с <бюджета>." (0–2.4 s, with a polished wording)
// and "Да, давайте кубер." (4.0–5.3 s, "кубер." glossary-replaced by
// "Kubernetes.").
Transcript twoSpeakerTranscript();

// One paragraph per entry: its words are the text split at blanks, one
// second each (word k of the transcript from k s to k + 1 s), spoken by the
// speaker when one is given.
struct ParagraphText {
    std::optional<std::string> speaker;
    std::string text;
};
Transcript transcriptOfParagraphs(const std::vector<ParagraphText>& paragraphs, Transcript::SpeakerNames names = {});

}  // namespace lorvane::testing
