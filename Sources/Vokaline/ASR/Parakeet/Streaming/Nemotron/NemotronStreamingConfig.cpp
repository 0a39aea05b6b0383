/*
 * Builds the English recognizer's configuration. The constructor gives the 2240 ms export.
 * fromMetadata starts from that built-in value, but readModelShape fills it using the 1120 ms
 * shape as defaults, so a key missing from the file takes its 1120 ms value, not the 2240 ms one.
 */
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.h"

#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/Detail/NemotronMetadata.h"

#include <nlohmann/json.hpp>

namespace vokaline {

namespace {

// The fields every English export shares; the chunk values differ.
NemotronModelShape englishShape(int64_t chunkMelFrames, int64_t chunkMs, int64_t totalMelFrames) {
    NemotronModelShape shape;
    shape.chunkMelFrames = chunkMelFrames;
    shape.chunkMs = chunkMs;
    shape.totalMelFrames = totalMelFrames;
    // Blank equals the vocabulary size, matching the manager's initial lastToken of 1024.
    shape.vocabSize = 1024;
    shape.blankIdx = 1024;
    shape.cacheChannelShape = {1, 24, 70, 1024};
    shape.cacheTimeShape = {1, 24, 1024, 8};
    return shape;
}

}  // namespace

NemotronStreamingConfig::NemotronStreamingConfig() : NemotronModelShape(englishShape(224, 2240, 233)) {}

NemotronStreamingConfig NemotronStreamingConfig::fromMetadata(const std::filesystem::path& file) {
    const nlohmann::json object = nemotron::readMetadataObject(file, "Invalid metadata.json format");
    NemotronStreamingConfig config;
    nemotron::readModelShape(object, englishShape(112, 1120, 121), config);
    return config;
}

}  // namespace vokaline
