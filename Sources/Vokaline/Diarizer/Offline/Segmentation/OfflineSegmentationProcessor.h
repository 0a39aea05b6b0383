#pragma once

#include "Platform/CoreML/MLModel.h"
#include "Platform/Log/Signposter.h"
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizerConfig.h"
#include "Vokaline/Diarizer/Offline/Core/SegmentationChunk.h"
#include "Vokaline/Diarizer/Offline/Core/SegmentationOutput.h"
#include "Vokaline/Diarizer/Offline/Segmentation/SegmentationChunkContinuation.h"
#include "Vokaline/Shared/ANEMemoryOptimizer.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/Shared/AudioSampleSource.h"

#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

namespace vokaline {

// The first stage of offline diarization: overlapping windows of the
// recording go through the segmentation model in batches of up to 32, and
// every frame's powerset scores become log-probabilities and 0/1 weights for
// three local speaker slots. Each decoded window goes to the chunk handler at
// once; the whole output is returned at the end. One processor per run.
class OfflineSegmentationProcessor {
public:
    // Called on the processing thread for every decoded window, in order.
    using ChunkHandler = std::function<SegmentationChunkContinuation(const SegmentationChunk&)>;

    static constexpr int64_t maxBatchSize = 32;
    static constexpr int64_t speakerSlots = 3;

    // Called with the scores of each prediction before they are decoded;
    // what it throws ends the run.
    using ScoresCheck = std::function<void(const coreml::MLMultiArray& scores)>;

    explicit OfflineSegmentationProcessor(ScoresCheck check = {});

    // Throws noSpeechDetected for an empty source, processingFailed for an
    // unusable model output, platform::CancellationError after a stop request
    // (checked after the warm-up, before each prediction and after each
    // batch), and passes source and prediction errors on unchanged.
    SegmentationOutput process(const AudioSampleSource& audioSource, const coreml::MLModel& segmentationModel,
                               const OfflineDiarizerConfig& config, const ChunkHandler& chunkHandler = {},
                               std::stop_token stop = {});

    // The local slots of each powerset class.
    static const std::vector<std::vector<int>>& powerset();

private:
    AppLogger logger_;
    platform::Signposter signposter_;
    std::unique_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    ScoresCheck check_;
};

}  // namespace vokaline
