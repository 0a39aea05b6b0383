#pragma once

#include "Platform/Audio/PCMBuffer.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace vokaline {

class AudioConverter;
class Tokenizer;

// The steps every streaming recognizer repeats on its pending audio (16 kHz
// mono floats), its accumulated token ids and its chunk counter.
struct StreamingAsrUtils {
    // One chunk of samples handed to a recognizer's chunk step; a copy, so the
    // step may let other calls append to the pending audio meanwhile.
    using ChunkStep = std::function<void(std::span<const float> chunk)>;

    // Converts the buffer and appends its samples; a conversion failure is
    // thrown and leaves `audioBuffer` unchanged.
    static void appendAudio(const platform::PCMBuffer& buffer, const AudioConverter& converter,
                            std::vector<float>& audioBuffer);

    // Empties both lists and sets the counter to 0.
    static void resetSharedState(std::vector<float>& audioBuffer, std::vector<int64_t>& accumulatedTokenIds,
                                 int64_t& processedChunks);

    // Runs every complete chunk of pending audio in order, then the rest
    // padded with zeros to one chunk; each chunk leaves the pending audio once
    // its step has returned, so no audio is dropped. Returns whether any chunk
    // ran (false, without a call, for empty pending audio). A failing step's
    // error is thrown: the chunks before it are gone, the failed chunk (the
    // tail with its padding) and everything after it stay pending. A chunk
    // length below 1 is refused with ASRError.processingFailed.
    static bool processRemainingAudio(std::vector<float>& audioBuffer, int64_t chunkSamples,
                                      const ChunkStep& processChunk);

    // The tokenizer's decoding: pieces joined, word marks turned into spaces, trimmed.
    static std::string decodeTokens(const std::vector<int64_t>& ids, const Tokenizer& tokenizer);
};

}  // namespace vokaline
