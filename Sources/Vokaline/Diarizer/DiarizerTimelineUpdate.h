#pragma once

#include "Vokaline/Diarizer/DiarizerChunkResult.h"
#include "Vokaline/Diarizer/DiarizerSegment.h"

#include <utility>
#include <vector>

namespace vokaline {

// What one call that adds predictions to a timeline returns. Both lists run
// slot by slot (slot 0 first), each slot's segments in time order.
struct DiarizerTimelineUpdate {
    std::vector<DiarizerSegment> finalizedSegments;  // became final in this call
    std::vector<DiarizerSegment> tentativeSegments;  // the complete current tentative set
    DiarizerChunkResult chunkResult;                 // the chunk that was applied

    DiarizerTimelineUpdate() = default;
    DiarizerTimelineUpdate(std::vector<DiarizerSegment> finalizedSegments,
                           std::vector<DiarizerSegment> tentativeSegments, DiarizerChunkResult chunkResult)
        : finalizedSegments(std::move(finalizedSegments)),
          tentativeSegments(std::move(tentativeSegments)),
          chunkResult(std::move(chunkResult)) {}
};

}  // namespace vokaline
