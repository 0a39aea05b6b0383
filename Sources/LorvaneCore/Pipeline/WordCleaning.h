#pragma once

#include "LorvaneCore/Pipeline/PipelineOptions.h"
#include "LorvaneCore/Transcript/TranscriptWord.h"

#include <vector>

namespace lorvane {

// Cleans recognised words with the user's correction rules and the filler
// remover. The rules run once over the words joined by single spaces, so a
// rule of several words finds them across word boundaries; the words one
// match spans become one word (the first's start, the last's end, the lowest
// confidence) holding the rewritten slice. Fillers are then removed word by
// word, and words left empty are dropped.
std::vector<TranscriptWord> cleanWords(const std::vector<TranscriptWord>& words, const PipelineOptions& options);

}  // namespace lorvane
