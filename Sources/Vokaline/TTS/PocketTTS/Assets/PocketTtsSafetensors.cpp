// The safetensors reader behind the shipped voices: an 8-byte little-endian
// header length, a JSON header naming each tensor's dtype, shape and byte
// span, then the tensor data. Every span is checked to lie inside the image
// before a byte of it is read.
#include "Platform/CoreML/MLModelDescription.h"
#include "Platform/JSON/DecodingError.h"
#include "Platform/JSON/JsonReader.h"
#include "Vokaline/Shared/DecimalInteger.h"
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace vokaline {

namespace {

using LoadError = PocketTtsConstantsLoader::LoadError;
using SafetensorsTensor = PocketTtsConstantsLoader::SafetensorsTensor;

// The bound for the header length, tensor ends and unsigned JSON numbers, which keeps the signed
// offset arithmetic below defined.
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

// A JSON number as a 64-bit integer, its fraction cut off; none for anything
// else (booleans included) and for a value outside the range.
std::optional<std::int64_t> truncatedInteger(const nlohmann::json& value) {
    // nlohmann stores parsed non-negative integers as unsigned, so this branch sees only negative
    // integers.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        // Values above 2^63 - 1, such as 18446744073709551615, give none.
        if (number > static_cast<std::uint64_t>(int64Max)) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_float()) {
        // Cuts toward zero: 3.9 gives 3 and -3.9 gives -3; NaN and infinity give none.
        const double cut = std::trunc(value.get<double>());
        // -2^63 is exact as a double; 2^63 is the first value past the range.
        if (!std::isfinite(cut) || cut < -9223372036854775808.0 || cut >= 9223372036854775808.0) return std::nullopt;
        return static_cast<std::int64_t>(cut);
    }
    return std::nullopt;
}

template <class T>
T readLittleEndian(const std::uint8_t* bytes) {
    static_assert(std::endian::native == std::endian::little, "safetensors data is little-endian");
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// `headerEnd` is 8 plus the header length and `size` is the image size. The returned byteOffset
// counts from the start of the file, not from the start of the data section.
SafetensorsTensor readEntry(const std::string& name, const nlohmann::json& entry, std::int64_t headerEnd,
                            std::int64_t size, const std::string& prefix) {
    const auto dtype = entry.find("dtype");
    const auto shape = entry.find("shape");
    const auto offsets = entry.find("data_offsets");
    // A missing or mistyped field, or data_offsets without exactly two elements, gives one
    // malformed error.
    if (dtype == entry.end() || !dtype->is_string() || shape == entry.end() || !shape->is_array() ||
        offsets == entry.end() || !offsets->is_array() || offsets->size() != 2)
        throw LoadError::malformed(prefix + "malformed entry '" + name + "'");

    SafetensorsTensor tensor;
    tensor.dtype = dtype->get<std::string>();
    tensor.shape.reserve(shape->size());
    for (const nlohmann::json& dimension : *shape) {
        // Each dimension goes through truncatedInteger, so 3, 3.0 and 3.7 all give 3.
        const std::optional<std::int64_t> value = truncatedInteger(dimension);
        if (!value) throw LoadError::malformed(prefix + "bad shape for '" + name + "'");
        tensor.shape.push_back(*value);
    }

    const std::optional<std::int64_t> begin = truncatedInteger((*offsets)[0]);
    const std::optional<std::int64_t> end = truncatedInteger((*offsets)[1]);
    if (!begin || !end || *begin < 0 || *end < 0) throw LoadError::malformed(prefix + "bad offsets for '" + name + "'");
    // Equal offsets are allowed and give an empty tensor. An end before its begin reports begin as
    // expected and end as actual.
    if (*end < *begin) throw LoadError::invalidSize(prefix + "negative span for '" + name + "'", *begin, *end);

    const std::int64_t length = *end - *begin;
    std::int64_t start = 0;
    std::int64_t stop = 0;
    // Data offsets count from the end of the header, so both sums are checked for overflow. With a
    // 100-byte header, headerEnd is 108, and offsets [0, 64] cover bytes 108 up to 172.
    if (__builtin_add_overflow(headerEnd, *begin, &start) || __builtin_add_overflow(start, length, &stop))
        throw LoadError::invalidSize(prefix + "tensor '" + name + "' overflows file", size, int64Max);
    // stop is exclusive, so a tensor may end exactly at the end of the image.
    if (stop > size) throw LoadError::invalidSize(prefix + "tensor '" + name + "' overflows file", size, stop);
    tensor.byteOffset = start;
    tensor.byteCount = length;
    return tensor;
}

// The layer number of "transformer.layers.<L>.self_attn/cache" or ".../offset"
// and whether it is the cache; none for any other name. L is decimal with an
// optional sign and must fit 64 bits.
struct LayerTensorName {
    std::int64_t layer;
    bool isCache;
};

// "transformer.layers.3.self_attn/cache" gives layer 3 as a cache. Only the text before the first
// dot is the layer, so "transformer.layers.1.2.self_attn/cache" and
// "transformer.layers.3.mlp.weight" give none.
std::optional<LayerTensorName> layerTensorName(std::string_view name) {
    constexpr std::string_view prefix = "transformer.layers.";
    if (!name.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = name.substr(prefix.size());
    const size_t dot = rest.find('.');
    if (dot == std::string_view::npos) return std::nullopt;

    const std::optional<std::int64_t> layer = parseDecimalInteger(rest.substr(0, dot));
    if (!layer) return std::nullopt;
    const std::string_view kind = rest.substr(dot);
    if (kind == ".self_attn/cache") return LayerTensorName{*layer, true};
    if (kind == ".self_attn/offset") return LayerTensorName{*layer, false};
    return std::nullopt;
}

// std::map yields its keys in ascending order, so two lists are equal only when both maps hold the
// same set of layers.
std::vector<std::int64_t> layerNumbers(const std::map<std::int64_t, const SafetensorsTensor*>& tensors) {
    std::vector<std::int64_t> numbers;
    numbers.reserve(tensors.size());
    for (const auto& [layer, tensor] : tensors) numbers.push_back(layer);
    return numbers;
}

bool isCacheShape(const std::vector<std::int64_t>& shape) {
    // Cache tensors must have the shape [2, 1, seq, 16, 64]; only the third dimension may vary.
    return shape.size() == 5 && shape[0] == 2 && shape[1] == 1 && shape[3] == 16 && shape[4] == 64;
}

}  // namespace

std::map<std::string, PocketTtsConstantsLoader::SafetensorsTensor> PocketTtsConstantsLoader::parseSafetensors(
    std::span<const std::uint8_t> data, const std::string& fileLabel) {
    const std::string prefix = fileLabel + ".safetensors: ";
    const auto size = static_cast<std::int64_t>(data.size());
    // An image shorter than the 8 length bytes fails with expected 8.
    if (size < 8) throw LoadError::invalidSize(prefix + "too small", 8, size);

    // The length is read unsigned, so a value at or above 2^63 is rejected instead of turning
    // negative.
    const auto headerLength = readLittleEndian<std::uint64_t>(data.data());
    if (headerLength > static_cast<std::uint64_t>(int64Max))
        throw LoadError::invalidSize(prefix + "header length " + std::to_string(headerLength) + " exceeds Int.max",
                                     int64Max, size);
    // size - 8 is non-negative here, so the header must fit in the bytes after the length field; a
    // header that ends exactly at the image end is allowed.
    if (static_cast<std::int64_t>(headerLength) > size - 8)
        throw LoadError::invalidSize(prefix + "header overflow", size, static_cast<std::int64_t>(headerLength));

    nlohmann::json header;
    try {
        // Only the header bytes are copied into a string; a JSON error becomes malformed with the
        // parser's message.
        header = platform::parseJson(std::string(reinterpret_cast<const char*>(data.data()) + 8, headerLength));
    } catch (const platform::DecodingError& error) {
        throw LoadError::malformed(prefix + "header JSON parse failed: " + error.what());
    }
    // A scalar at the top level gets the parse-failed message and an array gets the not-an-object
    // message; both are malformed.
    if (!header.is_object() && !header.is_array())
        throw LoadError::malformed(prefix + "header JSON parse failed: top-level value is not an object or array");
    if (!header.is_object()) throw LoadError::malformed(prefix + "header is not a JSON object");

    const std::int64_t headerEnd = 8 + static_cast<std::int64_t>(headerLength);
    std::map<std::string, SafetensorsTensor> tensors;
    for (const auto& [name, entry] : header.items()) {
        // An entry named __metadata__, or one whose value is not an object, is skipped silently;
        // every other entry must be valid, or the whole parse throws.
        if (name == "__metadata__" || !entry.is_object()) continue;
        tensors.insert_or_assign(name, readEntry(name, entry, headerEnd, size, prefix));
    }
    return tensors;
}

PocketTtsVoiceCacheSnapshot PocketTtsConstantsLoader::voiceSnapshot(std::span<const std::uint8_t> data,
                                                                    const std::string& voiceName) {
    const std::map<std::string, SafetensorsTensor> tensors = parseSafetensors(data, voiceName);
    const std::string prefix = voiceName + ".safetensors: ";

    // The header's members come in name order, so of "07" and "7" the later, "7", wins.
    std::map<std::int64_t, const SafetensorsTensor*> caches;
    std::map<std::int64_t, const SafetensorsTensor*> offsets;
    // Names that are not layer cache or offset names are ignored. Both maps point into `tensors`,
    // which outlives them.
    for (const auto& [name, tensor] : tensors) {
        const std::optional<LayerTensorName> parsed = layerTensorName(name);
        if (!parsed) continue;
        (parsed->isCache ? caches : offsets)[parsed->layer] = &tensor;
    }

    // A file without any cache entry fails with expected 1, actual 0.
    if (caches.empty()) throw LoadError::invalidSize(prefix + "no transformer.layers.*.self_attn/cache entries", 1, 0);
    const std::vector<std::int64_t> cacheLayers = layerNumbers(caches);
    const std::vector<std::int64_t> offsetLayers = layerNumbers(offsets);
    // Both maps must list the same layers, so every cache has an offset and offsets.at(layer)
    // below cannot throw.
    if (cacheLayers != offsetLayers)
        throw LoadError::malformed(prefix +
                                   "cache/offset layer indices differ (caches: " + coreml::describeShape(cacheLayers) +
                                   ", offsets: " + coreml::describeShape(offsetLayers) + ")");
    // The sorted layers must be exactly 0, 1, ..., n - 1. Layers {0, 2} fail at index 1 with
    // expected 1, actual 2, and a negative layer sorts first and fails at index 0.
    for (size_t i = 0; i < cacheLayers.size(); ++i) {
        const auto expected = static_cast<std::int64_t>(i);
        if (cacheLayers[i] != expected)
            throw LoadError::invalidSize(prefix + "layer indices not contiguous (gap at " + std::to_string(i) + ")",
                                         expected, cacheLayers[i]);
    }

    // Layer 0 is sure to exist after the contiguity check, and its shape is the reference every
    // other layer must match.
    const std::vector<std::int64_t>& firstShape = caches.at(0)->shape;
    if (!isCacheShape(firstShape))
        throw LoadError::malformed(prefix + "unexpected cache shape " + coreml::describeShape(firstShape));

    PocketTtsVoiceCacheSnapshot snapshot;
    // For example, the shape [2, 1, 125, 16, 64] gives cacheSeqLen 125 and 2 × 125 × 16 × 64 =
    // 256000 floats per layer.
    snapshot.cacheSeqLen = firstShape[2];
    snapshot.layers.reserve(caches.size());
    for (const auto& [layer, cache] : caches) {
        const std::string layerText = std::to_string(layer);
        if (cache->shape != firstShape)
            throw LoadError::malformed(prefix + "cache shape mismatch at layer " + layerText + " (" +
                                       coreml::describeShape(cache->shape) + " vs " +
                                       coreml::describeShape(firstShape) + ")");
        if (cache->dtype != "F32")
            throw LoadError::malformed(prefix + "layer " + layerText + " cache dtype " + cache->dtype + " (want F32)");

        const SafetensorsTensor& offset = *offsets.at(layer);
        if (offset.dtype != "I64" || offset.shape != std::vector<std::int64_t>{1})
            throw LoadError::malformed(prefix + "layer " + layerText + " offset shape/dtype unexpected (" +
                                       coreml::describeShape(offset.shape) + ", " + offset.dtype + ")");
        // The 64-bit read below needs at least 8 bytes, and the declared shape [1] does not by
        // itself ensure the span holds them.
        if (offset.byteCount < 8)
            throw LoadError::malformed(prefix + "layer " + layerText + " offset tensor holds " +
                                       std::to_string(offset.byteCount) + " bytes (want 8)");

        PocketTtsVoiceCacheSnapshot::LayerCache layerCache;
        // The float count comes from the byte span, not from the shape; a span that is not a
        // multiple of 4 drops its trailing bytes. readEntry has already checked that the span lies
        // inside the image.
        layerCache.cache.resize(static_cast<size_t>(cache->byteCount) / sizeof(float));
        std::memcpy(layerCache.cache.data(), data.data() + cache->byteOffset, layerCache.cache.size() * sizeof(float));
        // Only the first 8 bytes of the offset tensor are read, as a signed little-endian value.
        layerCache.offset = readLittleEndian<std::int64_t>(data.data() + offset.byteOffset);
        snapshot.layers.push_back(std::move(layerCache));
    }
    return snapshot;
}

}  // namespace vokaline
