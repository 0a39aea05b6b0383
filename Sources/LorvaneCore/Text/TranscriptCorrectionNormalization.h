#pragma once

#include "LorvaneCore/Text/TranscriptCorrection.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// The key under which two rules count as the same: the source split at white
// space, joined with single blanks, lower-cased.
std::string normalizedTranscriptCorrectionSource(std::string_view source);

// Cleans a list of rules: both texts trimmed; a rule with an empty source,
// replacement or key, a source over 512 or a replacement over 4096 UTF-8 bytes,
// or a NUL character is dropped; a rule whose key is already kept overwrites
// that rule in place (even when the list is full); a new key is appended only
// while fewer than `limit` rules are kept.
std::vector<TranscriptCorrection> normalizedTranscriptCorrections(const std::vector<TranscriptCorrection>& rules,
                                                                  size_t limit);

}  // namespace lorvane
