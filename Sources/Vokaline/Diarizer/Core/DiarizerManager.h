#pragma once

#include "Vokaline/Diarizer/Clustering/SpeakerManager.h"
#include "Vokaline/Diarizer/Core/AudioValidationResult.h"
#include "Vokaline/Diarizer/Core/ChunkSpeakerSegments.h"
#include "Vokaline/Diarizer/Core/DiarizationResult.h"
#include "Vokaline/Diarizer/Core/DiarizerConfig.h"
#include "Vokaline/Diarizer/Core/DiarizerModels.h"
#include "Vokaline/Diarizer/Core/Speaker.h"
#include "Vokaline/Diarizer/Extraction/EmbeddingExtractor.h"
#include "Vokaline/Diarizer/Segmentation/AudioValidation.h"
#include "Vokaline/Diarizer/Segmentation/SegmentationProcessor.h"
#include "Vokaline/Shared/ANEMemoryOptimizer.h"
#include "Vokaline/Shared/AppLogger.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vokaline {

// The chunked online diarizer. A recording is cut into fixed chunks (10 s by
// default); each chunk's three local speakers come from the segmentation
// model, get one embedding each from the frames where they talk alone, and
// are matched against the speaker database, so a voice keeps its identifier
// across chunks and across recordings. Calls block on the caller's thread;
// one call at a time (no lock).
class DiarizerManager {
public:
    // The speaker database gets speakerThreshold = clusteringThreshold × 1.2
    // and embeddingThreshold = clusteringThreshold × 0.8 (in float).
    explicit DiarizerManager(DiarizerConfig config = DiarizerConfig::defaultPreset());

    // Keeps the models and makes a new embedding extractor on the embedding model.
    void initialize(DiarizerModels models);
    // Drops the models; the extractor and the speaker database stay.
    void cleanup();
    bool isAvailable() const { return models_.has_value(); }
    std::shared_ptr<coreml::MLModel> segmentationModel() const;
    const DiarizerConfig& config() const { return config_; }

    AudioValidationResult validateAudio(std::span<const float> samples) const;
    bool validateEmbedding(std::span<const float> embedding) const;
    // Loads known speakers into the database (mode skip, permanence preserved).
    void initializeKnownSpeakers(const std::vector<Speaker>& speakers);

    // One embedding of the audio from its first sample (repeated when shorter
    // than 10 s), over a mask of every segmentation frame; not normalised.
    // Throws DiarizerError: notInitialized, processingFailed when the
    // segmentation model does not describe its frame count, or the
    // extractor's errors.
    std::vector<float> extractSpeakerEmbedding(std::span<const float> samples);

    // Diarizes a recording chunk by chunk; every time is shifted by atTime.
    // Chunk length and overlap are the configured durations rounded to whole
    // seconds (halves away from zero) times sampleRate; chunks start every
    // length − overlap samples (a negative step gives no chunk) and are not
    // stitched, so overlapping stretches give segments once per chunk. The
    // sample rate is not checked: the models assume 16 kHz, so chunk offsets
    // follow the given rate while frame times follow the 16 kHz frame grid.
    // With debugMode the result also holds the speaker database and the
    // stage timings. Throws DiarizerError: notInitialized (before any chunk),
    // processingFailed for a step of 0 samples, a positive step with a chunk
    // below one sample, or a length or overlap that is not finite or whose
    // sample count lies outside 64 bits; any chunk's failure ends the run
    // without segments (speakers earlier chunks added stay in the database).
    DiarizationResult performCompleteDiarization(std::span<const float> samples, int64_t sampleRate = 16000,
                                                 double atTime = 0);

private:
    struct ChunkResult {
        std::vector<TimedSpeakerSegment> segments;
        ChunkTimings timings;
    };

    ChunkResult processChunkWithSpeakerTracking(std::span<const float> chunk, double chunkOffset,
                                                const DiarizerModels& models, int64_t chunkSize,
                                                std::vector<float>& chunkBuffer);

    AppLogger logger_;
    DiarizerConfig config_;
    std::optional<DiarizerModels> models_;
    SegmentationProcessor segmentationProcessor_;

public:
    // Made by initialize(); replaceable.
    std::shared_ptr<EmbeddingExtractor> embeddingExtractor;

private:
    AudioValidation audioValidation_;
    std::unique_ptr<ANEMemoryOptimizer> memoryOptimizer_;  // no operation uses it yet

public:
    // The speaker database; it lives as long as the diarizer and is never cleared between calls.
    SpeakerManager speakerManager;
};

}  // namespace vokaline
