#pragma once

#include <span>

namespace vokaline::TdtDurationMapping {

// The bin table's frames for a duration class; ASRError.processingFailed
// "Duration bin index out of range: <class>" outside it.
int mapDurationBin(int durationClass, std::span<const int> durationBins);

}  // namespace vokaline::TdtDurationMapping
