#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/NemotronModelShape.h"

#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/Decoder/Detail/ShapeText.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/Detail/NemotronMetadata.h"

#include <limits>

namespace vokaline {

namespace {

// The runtime's largest tensor.
constexpr int64_t maximumArrayBytes = int64_t{1} << 31;

[[noreturn]] void refuse(const std::string& key, const std::string& what) {
    throw ASRError::processingFailed("Invalid metadata: " + key + " " + what);
}

void requirePositive(const char* key, int64_t value) {
    if (value < 1) refuse(key, std::to_string(value) + " must be at least 1");
}

// Refuses `key` when `elements` 32-bit values would pass the tensor limit.
void requireFits(const std::string& key, const std::string& value, int64_t elements) {
    if (nemotron::saturatingMultiply(elements, 4) > maximumArrayBytes)
        refuse(key, value + " needs more than 2^31 bytes");
}

void requireShape(const char* key, const std::vector<int64_t>& shape) {
    const std::string text = bracketedShape(shape);
    if (shape.empty()) refuse(key, text + " has no dimensions");
    int64_t elements = 1;
    for (const int64_t dimension : shape) {
        if (dimension < 1) refuse(key, text + " has a dimension below 1");
        elements = nemotron::saturatingMultiply(elements, dimension);
    }
    requireFits(key, text, elements);
}

}  // namespace

int64_t NemotronModelShape::chunkSamples() const { return nemotron::saturatingMultiply(chunkMelFrames, 160); }

void NemotronModelShape::validate() const {
    requirePositive("mel_features", melFeatures);
    requirePositive("chunk_mel_frames", chunkMelFrames);
    if (preEncodeCache < 0) refuse("pre_encode_cache", std::to_string(preEncodeCache) + " must not be negative");
    if (preEncodeCache > totalMelFrames)
        refuse("pre_encode_cache",
               std::to_string(preEncodeCache) + " exceeds total_mel_frames " + std::to_string(totalMelFrames));
    requirePositive("encoder_dim", encoderDim);
    requirePositive("decoder_hidden", decoderHidden);
    requirePositive("decoder_layers", decoderLayers);
    requireShape("cache_channel_shape", cacheChannelShape);
    requireShape("cache_time_shape", cacheTimeShape);
    if (chunkSamples() > std::numeric_limits<int32_t>::max())
        refuse("chunk_mel_frames", std::to_string(chunkMelFrames) + " makes chunks beyond 32 bits of samples");
    if (blankIdx < std::numeric_limits<int32_t>::min() || blankIdx > std::numeric_limits<int32_t>::max())
        refuse("blank_idx", std::to_string(blankIdx) + " is outside the 32-bit range");
    requireFits("total_mel_frames", std::to_string(totalMelFrames),
                nemotron::saturatingMultiply(melFeatures, totalMelFrames));
    requireFits("chunk_mel_frames", std::to_string(chunkMelFrames), chunkSamples());
    requireFits("decoder_hidden", std::to_string(decoderHidden),
                nemotron::saturatingMultiply(decoderLayers, decoderHidden));
    requireFits("encoder_dim", std::to_string(encoderDim), encoderDim);
}

}  // namespace vokaline
