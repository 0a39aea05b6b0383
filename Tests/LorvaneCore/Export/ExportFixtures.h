#pragma once

#include "LorvaneCore/Transcript/Transcript.h"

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

// A summary with an overview, tags, three sections (decisions with assignees
// and dues, a plain list, a section with callouts of both kinds and quote
// blocks in and out of range), two quotes, a checklist of two groups.
StructuredSummary richSummary();

}  // namespace lorvane::testing
