#pragma once

#include "Vokaline/Shared/AppLogger.h"

#include <span>
#include <vector>

namespace vokaline {

struct DeduplicatedTokens {
    std::vector<int> deduped;  // the current tokens without their repeated lead
    int removedCount = 0;

    friend bool operator==(const DeduplicatedTokens&, const DeduplicatedTokens&) = default;
};

// The bounded search looks at no more than this many of the previous tokens.
inline constexpr int boundedSearchPreviousTokens = 15;

// Removes from the start of `current` what repeats the end of `previous`: a
// punctuation token repeated across the seam, then the longest exact
// suffix-prefix overlap (up to maxOverlap), else the longest run found among the
// last 15 previous tokens and the first boundarySearchFrames current ones
// (dropping everything up to its end). Matches are logged at debug level.
DeduplicatedTokens removeDuplicateTokenSequence(std::span<const int> previous, std::span<const int> current,
                                                int maxOverlap, int boundarySearchFrames, const AppLogger& logger);

}  // namespace vokaline
