#pragma once

#include "Vokaline/Diarizer/Core/ChunkEmbedding.h"
#include "Vokaline/Diarizer/Core/PipelineTimings.h"
#include "Vokaline/Diarizer/Core/TimedSpeakerSegment.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vokaline {

// What a diarization run hands back: the speaker segments, and optionally one
// embedding per speaker label, the per-window embeddings and the stage timings.
struct DiarizationResult {
    std::vector<TimedSpeakerSegment> segments;
    std::optional<std::map<std::string, std::vector<float>>> speakerDatabase;
    std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
    std::optional<PipelineTimings> timings;
};

}  // namespace vokaline
