#pragma once

#include "Lorvane/Program/CommandLineArguments.h"
#include "LorvaneCore/Transcript/TranscriptWord.h"

#include <string>
#include <vector>

namespace lorvane {

// "--try-glossary <heard phrase> --term <term>": how the sound-alike glossary
// matcher judges the phrase against the one term. 0 shown; 2 a value missing.
int runGlossaryTrial(const Arguments& arguments);

// The trial's words: the phrase's pieces between single blanks (empty ones
// dropped), piece i from 0.3·i s to 0.3·i + 0.28 s, confidence 1.
std::vector<TranscriptWord> glossaryTrialWords(const std::string& phrase);

}  // namespace lorvane
