#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vokaline {

// The thirteen numbers a Nemotron "metadata.json" describes its exported
// models with, shared by the English and the multilingual configuration.
// Values are taken as read: the loaders that use them check them.
struct NemotronModelShape {
    int64_t sampleRate = 16000;
    int64_t melFeatures = 128;
    int64_t chunkMelFrames = 0;  // new mel frames per chunk (160 samples each)
    int64_t chunkMs = 0;
    int64_t preEncodeCache = 9;  // mel frames carried in front of the next chunk
    int64_t totalMelFrames = 0;  // encoder input frames, cached plus new
    int64_t vocabSize = 0;
    int64_t blankIdx = 0;
    int64_t encoderDim = 1024;
    int64_t decoderHidden = 640;
    int64_t decoderLayers = 2;
    std::vector<int64_t> cacheChannelShape;
    std::vector<int64_t> cacheTimeShape;

    // chunkMelFrames × 160, saturated at the 64-bit limits.
    int64_t chunkSamples() const;

    // Refuses values a recognizer cannot run with: sizes below 1, a pre-encode
    // cache outside 0 ... totalMelFrames, chunks or a blank id beyond 32 bits,
    // and arrays sized from the values beyond 2^31 bytes. Throws
    // ASRError.processingFailed("Invalid <subject>: <key> <what>").
    void validate(const std::string& subject = "metadata") const;

    bool operator==(const NemotronModelShape&) const = default;
};

}  // namespace vokaline
