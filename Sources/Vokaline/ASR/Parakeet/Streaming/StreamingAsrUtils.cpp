/*
 * Helpers that streaming recognizers share for their pending audio, token list and chunk counter.
 * processRemainingAudio drains the pending audio chunk by chunk through a caller-supplied step,
 * padding the last piece with zeros.
 */
#include "Vokaline/ASR/Parakeet/Streaming/StreamingAsrUtils.h"

#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/Tokenizer.h"
#include "Vokaline/Shared/AudioConverter.h"

namespace vokaline {

void StreamingAsrUtils::appendAudio(const platform::PCMBuffer& buffer, const AudioConverter& converter,
                                    std::vector<float>& audioBuffer) {
    const std::vector<float> samples = converter.resampleBuffer(buffer);
    audioBuffer.insert(audioBuffer.end(), samples.begin(), samples.end());
}

void StreamingAsrUtils::resetSharedState(std::vector<float>& audioBuffer, std::vector<int64_t>& accumulatedTokenIds,
                                         int64_t& processedChunks) {
    audioBuffer.clear();
    accumulatedTokenIds.clear();
    processedChunks = 0;
}

// With chunks of 1000 samples and 2500 pending, the steps get 1000, then 1000, then 500 samples
// plus 500 zeros, and the function returns true. Padding is written into `audioBuffer` itself, so
// if the step throws, the padded tail is what stays pending.
bool StreamingAsrUtils::processRemainingAudio(std::vector<float>& audioBuffer, int64_t chunkSamples,
                                              const ChunkStep& processChunk) {
    if (chunkSamples < 1)
        throw ASRError::processingFailed("Invalid chunk length: " + std::to_string(chunkSamples) + " samples");
    const auto length = static_cast<size_t>(chunkSamples);
    bool ran = false;
    std::vector<float> chunk;
    // The length is read again after every step: a step may let appended audio in.
    while (!audioBuffer.empty()) {
        if (audioBuffer.size() < length) audioBuffer.resize(length, 0.0f);
        chunk.assign(audioBuffer.begin(), audioBuffer.begin() + static_cast<std::ptrdiff_t>(length));
        processChunk(chunk);
        // `std::min` keeps the erase in range if the buffer shrank during the step.
        audioBuffer.erase(audioBuffer.begin(),
                          audioBuffer.begin() + static_cast<std::ptrdiff_t>(std::min(length, audioBuffer.size())));
        ran = true;
    }
    return ran;
}

std::string StreamingAsrUtils::decodeTokens(const std::vector<int64_t>& ids, const Tokenizer& tokenizer) {
    return tokenizer.decode(ids);
}

}  // namespace vokaline
