/*
 * Reads a Nemotron metadata file, capped at maximumMetadataBytes, into a JSON object and takes
 * model-shape fields from it. Each field falls back to its default when its key is missing or
 * holds no whole number, so a file with only some keys still yields a complete shape.
 */
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/Detail/NemotronMetadata.h"

#include "Platform/Files/FileContents.h"
#include "Platform/JSON/JsonReader.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"

#include <limits>

namespace vokaline::nemotron {

nlohmann::json readMetadataObject(const std::filesystem::path& file, const std::string& formatError) {
    nlohmann::json json = platform::parseJson(platform::readFileContents(file, maximumMetadataBytes));
    // An array or a scalar at the top level is rejected here, before any key is looked up.
    if (!json.is_object()) throw ASRError::processingFailed(formatError);
    return json;
}

std::optional<int64_t> wholeNumber(const nlohmann::json& object, const char* key) {
    const auto member = object.find(key);
    if (member == object.end()) return std::nullopt;
    // A key that is present but holds a value of another kind gives nullopt, the same as a missing
    // key.
    return platform::integralNumber(*member);
}

std::optional<std::vector<int64_t>> wholeNumbers(const nlohmann::json& object, const char* key) {
    const auto member = object.find(key);
    if (member == object.end() || !member->is_array()) return std::nullopt;
    std::vector<int64_t> numbers;
    numbers.reserve(member->size());
    for (const auto& element : *member) {
        const auto number = platform::integralNumber(element);
        // One element of another kind discards the whole array: [17, 1, "x"] gives nullopt, so the
        // default shape is used.
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    return numbers;
}

// Every field is assigned, so shape ends with each value taken from the file or from defaults,
// never from what it held before.
void readModelShape(const nlohmann::json& object, const NemotronModelShape& defaults, NemotronModelShape& shape) {
    const auto number = [&](const char* key, int64_t fallback) { return wholeNumber(object, key).value_or(fallback); };
    shape.sampleRate = number("sample_rate", defaults.sampleRate);
    shape.melFeatures = number("mel_features", defaults.melFeatures);
    shape.chunkMelFrames = number("chunk_mel_frames", defaults.chunkMelFrames);
    shape.chunkMs = number("chunk_ms", defaults.chunkMs);
    shape.preEncodeCache = number("pre_encode_cache", defaults.preEncodeCache);
    shape.totalMelFrames = number("total_mel_frames", defaults.totalMelFrames);
    shape.vocabSize = number("vocab_size", defaults.vocabSize);
    shape.blankIdx = number("blank_idx", defaults.blankIdx);
    shape.encoderDim = number("encoder_dim", defaults.encoderDim);
    shape.decoderHidden = number("decoder_hidden", defaults.decoderHidden);
    shape.decoderLayers = number("decoder_layers", defaults.decoderLayers);
    shape.cacheChannelShape = wholeNumbers(object, "cache_channel_shape").value_or(defaults.cacheChannelShape);
    shape.cacheTimeShape = wholeNumbers(object, "cache_time_shape").value_or(defaults.cacheTimeShape);
}

}  // namespace vokaline::nemotron
