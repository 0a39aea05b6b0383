#pragma once

#include <cstdint>

namespace vokaline {

// Configuration of the chunked online diarizer; every field has its default.
struct DiarizerConfig {
    float clusteringThreshold = 0.7f;  // speaker distance
    float minSpeechDuration = 1.0f;
    float minEmbeddingUpdateDuration = 2.0f;
    float minSilenceGap = 0.5f;
    int64_t numClusters = -1;
    float minActiveFramesCount = 10.0f;
    bool debugMode = false;
    float chunkDuration = 10.0f;  // seconds
    float chunkOverlap = 0.0f;    // seconds

    static DiarizerConfig defaultPreset() { return {}; }

    friend bool operator==(const DiarizerConfig&, const DiarizerConfig&) = default;
};

}  // namespace vokaline
