#pragma once

#include "LorvaneCore/Text/TranscriptCorrection.h"

#include <vector>

namespace lorvane {

// One rule list: the user's rules normalised with the user's limit (512), then,
// when asked for, the built-in spellings and the Latin term restorations as
// they are stored, each fixed rule left out when its key is already taken. No
// step of the transcription road applies the composed list.
std::vector<TranscriptCorrection> dictationCorrections(const std::vector<TranscriptCorrection>& user,
                                                       bool includeBuiltInSpellings, bool includeLatinTermRestorations);

}  // namespace lorvane
