/*
 * Maps a duration class to its frame count by indexing the bin table, and throws a processing
 * error for any class outside the table.
 */
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/TdtDurationMapping.h"

#include "Vokaline/ASR/Parakeet/ASRError.h"

#include <string>

namespace vokaline::TdtDurationMapping {

int mapDurationBin(int durationClass, std::span<const int> durationBins) {
    // The negative check comes first, so the size_t cast can never wrap a negative class into a
    // huge valid-looking index.
    if (durationClass < 0 || static_cast<size_t>(durationClass) >= durationBins.size())
        throw ASRError::processingFailed("Duration bin index out of range: " + std::to_string(durationClass));
    return durationBins[static_cast<size_t>(durationClass)];
}

}  // namespace vokaline::TdtDurationMapping
