#pragma once

#include "Vokaline/Diarizer/Offline/Core/SegmentationChunk.h"

#include <optional>
#include <stop_token>

namespace vokaline {

// A stream of segmentation chunks that the embedding extraction pulls from.
class SegmentationChunkSequence {
public:
    virtual ~SegmentationChunkSequence() = default;
    // The next chunk, waiting as needed; none at the end. Throws the error the
    // stream ended with, or platform::CancellationError after a stop request.
    virtual std::optional<SegmentationChunk> next(std::stop_token stop) = 0;
};

}  // namespace vokaline
