#pragma once

#include "Vokaline/Hub/Catalogue/Repo.h"

#include <array>
#include <cstdint>
#include <string>

namespace vokaline {

// The chunk sizes of the end-of-utterance model.
enum class StreamingChunkSize { ms160, ms320, ms1280 };

inline constexpr std::array<StreamingChunkSize, 3> allStreamingChunkSizes = {
    StreamingChunkSize::ms160, StreamingChunkSize::ms320, StreamingChunkSize::ms1280};

// The fixed figures of one size; samples at 16 kHz.
struct StreamingChunkFigures {
    int64_t chunkSamples;    // given to the encoder per chunk
    int64_t shiftSamples;    // the pending audio's advance after a chunk (chunks overlap by the difference)
    int64_t durationMs;      // the chunk window's length: 630 for ms320, whose advance is 320 ms
    int64_t melFrames;       // mel frames of one chunk
    int64_t validOutputLen;  // encoder frames decoded per chunk
    int64_t preCacheSize;    // mel frames of the encoder's pre-encode cache
    const char* modelSubdirectory;
};

const StreamingChunkFigures& figures(StreamingChunkSize size);

// shiftSamples × 1000 / (validOutputLen × 16000), rounded: 40, 80, 80.
int64_t frameDurationMs(StreamingChunkSize size);

// The catalogue row of that size's models.
Repo repoFor(StreamingChunkSize size);

}  // namespace vokaline
