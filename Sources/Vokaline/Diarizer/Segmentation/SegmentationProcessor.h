#pragma once

#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLModel.h"
#include "Vokaline/Shared/ANEMemoryOptimizer.h"
#include "Vokaline/Shared/AppLogger.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vokaline {

// Batch × frame × local speaker activity, each 0.0 or 1.0; one batch, three speakers.
using BinarizedSegments = std::vector<std::vector<std::vector<float>>>;

// The online diarizer's segmentation stage: one window of 16 kHz audio
// through the segmentation model, whose seven powerset classes per frame are
// decoded into the activity of three local speakers. Keeps nothing between calls.
class SegmentationProcessor {
public:
    static constexpr int64_t speakerCount = 3;
    static constexpr int64_t classCount = 7;
    // Class → its active local speakers: none, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}.
    static const std::array<std::vector<int>, classCount>& powerset();

    struct Result {
        BinarizedSegments segments;                                  // [1][frames][3]
        std::shared_ptr<coreml::MLFeatureProvider> featureProvider;  // the model's outputs
    };

    SegmentationProcessor();

    // Feeds "audio" [1, 1, chunkSize] (the slice's first chunkSize samples,
    // zeros after a shorter slice) and decodes "segments", which must be
    // Float32 of shape [1, frames, 7]; it is read through its strides.
    // Throws DiarizerError: processingFailed ("Missing segments output from
    // segmentation model", "Unexpected segmentation output shape [...]",
    // "Unsupported segmentation output data type N") or
    // memoryAllocationFailed; a model error passes on unchanged.
    Result getSegments(std::span<const float> audioChunk, const coreml::MLModel& segmentationModel,
                       int64_t chunkSize) const;

    // The decoders, given each frame's class scores (only the first seven
    // count; a frame without scores stays silent). Per frame the best class
    // wins, the lowest index among equal scores. The first decodes through an
    // aligned scratch array and throws DiarizerError::memoryAllocationFailed
    // when it cannot have one; the second builds the lists directly.
    static BinarizedSegments powersetConversionOptimized(const std::vector<std::vector<float>>& frames,
                                                         const ANEMemoryOptimizer& memoryOptimizer);
    static BinarizedSegments powersetConversionFallback(const std::vector<std::vector<float>>& frames);

private:
    AppLogger logger_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;  // shared by copies; it guards itself
};

}  // namespace vokaline
