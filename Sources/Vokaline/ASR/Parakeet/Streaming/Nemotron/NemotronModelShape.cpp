/*
 * Checks a Nemotron model's shape settings before any tensor is sized from them. A bad setting
 * throws ASRError processingFailed as "Invalid <subject>: <key> <reason>". Sizes are products
 * taken with saturatingMultiply and measured against 2^31 bytes at 4 bytes per element.
 */
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/NemotronModelShape.h"

#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/Decoder/Detail/ShapeText.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/Detail/NemotronMetadata.h"
#include "Vokaline/Shared/SaturatingArithmetic.h"

#include <limits>

namespace vokaline {

namespace {

// The runtime's largest tensor.
constexpr int64_t maximumArrayBytes = int64_t{1} << 31;

[[noreturn]] void refuseShape(const std::string& subject, const std::string& key, const std::string& what) {
    throw ASRError::processingFailed("Invalid " + subject + ": " + key + " " + what);
}

void requirePositive(const std::string& subject, const char* key, int64_t value) {
    if (value < 1) refuseShape(subject, key, std::to_string(value) + " must be at least 1");
}

// Refuses `key` when `elements` 32-bit values would pass the tensor limit.
void requireFits(const std::string& subject, const std::string& key, const std::string& value, int64_t elements) {
    // Example: 536870912 elements is exactly 2^31 bytes and passes; one more element fails.
    if (saturatingMultiply(elements, 4) > maximumArrayBytes)
        refuseShape(subject, key, value + " needs more than 2^31 bytes");
}

void requireValidShape(const std::string& subject, const char* key, const std::vector<int64_t>& shape) {
    const std::string text = bracketedShape(shape);
    // An empty shape is refused, even though its product would be 1.
    if (shape.empty()) refuseShape(subject, key, text + " has no dimensions");
    int64_t elements = 1;
    for (const int64_t dimension : shape) {
        // Every dimension is checked before the size test, so a zero is reported as such rather
        // than as a size.
        if (dimension < 1) refuseShape(subject, key, text + " has a dimension below 1");
        elements = saturatingMultiply(elements, dimension);
    }
    requireFits(subject, key, text, elements);
}

}  // namespace

// chunkMelFrames times 160: 56 frames give 8960 samples.
int64_t NemotronModelShape::chunkSamples() const { return saturatingMultiply(chunkMelFrames, 160); }

void NemotronModelShape::validate(const std::string& subject) const {
    requirePositive(subject, "mel_features", melFeatures);
    requirePositive(subject, "chunk_mel_frames", chunkMelFrames);
    // A negative cache is reported before the comparison with totalMelFrames. Together the two
    // checks give the 0 <= preEncodeCache <= totalMelFrames that prependMelCache requires.
    if (preEncodeCache < 0)
        refuseShape(subject, "pre_encode_cache", std::to_string(preEncodeCache) + " must not be negative");
    if (preEncodeCache > totalMelFrames)
        refuseShape(subject, "pre_encode_cache",
                    std::to_string(preEncodeCache) + " exceeds total_mel_frames " + std::to_string(totalMelFrames));
    requirePositive(subject, "encoder_dim", encoderDim);
    requirePositive(subject, "decoder_hidden", decoderHidden);
    requirePositive(subject, "decoder_layers", decoderLayers);
    requireValidShape(subject, "cache_channel_shape", cacheChannelShape);
    requireValidShape(subject, "cache_time_shape", cacheTimeShape);
    // The chunk's sample count must fit in 32 bits.
    if (chunkSamples() > std::numeric_limits<int32_t>::max())
        refuseShape(subject, "chunk_mel_frames",
                    std::to_string(chunkMelFrames) + " makes chunks beyond 32 bits of samples");
    // blank_idx must fit 32 bits, the range of the token ids that chosenToken returns.
    if (blankIdx < std::numeric_limits<int32_t>::min() || blankIdx > std::numeric_limits<int32_t>::max())
        refuseShape(subject, "blank_idx", std::to_string(blankIdx) + " is outside the 32-bit range");
    // The byte checks cover melFeatures × totalMelFrames, the chunk's samples, decoderLayers ×
    // decoderHidden, and encoderDim elements.
    requireFits(subject, "total_mel_frames", std::to_string(totalMelFrames),
                saturatingMultiply(melFeatures, totalMelFrames));
    requireFits(subject, "chunk_mel_frames", std::to_string(chunkMelFrames), chunkSamples());
    requireFits(subject, "decoder_hidden", std::to_string(decoderHidden),
                saturatingMultiply(decoderLayers, decoderHidden));
    requireFits(subject, "encoder_dim", std::to_string(encoderDim), encoderDim);
}

}  // namespace vokaline
