/*
 * Trims the lead of a new chunk's token ids that repeats the tail of the previous chunk's. It
 * tries, in turn, a punctuation token shared at the seam, an exact suffix-prefix overlap and a
 * bounded substring search, and the first overlap found decides.
 */
#include "Vokaline/ASR/Parakeet/TokenDeduplication/TokenSequenceDeduplication.h"

#include "Vokaline/ASR/Parakeet/TokenDeduplication/SequenceMatcher.h"
#include "Vokaline/Shared/ASRConstants.h"

#include <algorithm>
#include <functional>

namespace vokaline {

namespace {

// Negative settings become zero, which makes both searches find nothing instead of wrapping around
// as size_t.
size_t nonNegative(int value) { return value > 0 ? static_cast<size_t>(value) : 0; }

}  // namespace

DeduplicatedTokens removeDuplicateTokenSequence(std::span<const int> previous, std::span<const int> current,
                                                int maxOverlap, int boundarySearchFrames, const AppLogger& logger) {
    int punctuationDropped = 0;
    if (!previous.empty() && !current.empty() && previous.back() == current.front() &&
        ASRConstants::isPunctuationToken(current.front())) {
        current = current.subspan(1);
        punctuationDropped = 1;
    }
    // The count adds back the seam punctuation, so a dropped punctuation token plus an overlap of
    // 3 gives removedCount 4.
    const auto rest = [&](size_t drop) {
        return DeduplicatedTokens{std::vector<int>(current.begin() + static_cast<ptrdiff_t>(drop), current.end()),
                                  static_cast<int>(drop) + punctuationDropped};
    };

    if (const auto overlap =
            SequenceMatcher::findSuffixPrefixMatch(previous, current, nonNegative(maxOverlap), std::equal_to<int>())) {
        logger.debug("Found exact suffix-prefix overlap of length " + std::to_string(overlap->length));
        return rest(overlap->length);
    }
    const size_t maxSearchLength = std::min<size_t>(previous.size(), boundedSearchPreviousTokens);
    if (const auto match = SequenceMatcher::findBoundedSubstringMatch(
            previous, current, maxSearchLength, nonNegative(boundarySearchFrames), std::equal_to<int>())) {
        logger.debug("Found duplicate sequence length=" + std::to_string(match->length) +
                     " at currStart=" + std::to_string(match->rightStartIndex) +
                     " (boundarySearch=" + std::to_string(boundarySearchFrames) + ")");
        // Everything before the match goes too: a run of length 3 at current index 2 removes 5
        // tokens.
        return rest(match->rightStartIndex + match->length);
    }
    return rest(0);
}

}  // namespace vokaline
