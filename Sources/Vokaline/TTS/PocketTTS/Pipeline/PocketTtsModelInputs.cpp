/*
 * Builds the float inputs that the PocketTTS models take. Token ids become rows copied out of the
 * constants bundle's flat text-embedding table. A latent frame, a BOS embedding or quiet NaNs
 * become [1, 1, latentDim] or [latentDim] multi-arrays, using only the first latentDim values of
 * whatever span is passed in.
 */
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsModelInputs.h"

#include "Platform/CoreML/MLMultiArray.h"
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsConstantsBundle.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerLogger.h"
#include "Vokaline/TTS/PocketTTS/PocketTTSError.h"
#include "Vokaline/TTS/PocketTTS/PocketTtsConstants.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace vokaline::PocketTtsSynthesizer {

namespace {

constexpr auto latentDim = static_cast<size_t>(PocketTtsConstants::latentDim);

std::shared_ptr<coreml::MLMultiArray> floatArray(std::vector<int64_t> shape, std::span<const float> values) {
    auto array = std::make_shared<coreml::MLMultiArray>(std::move(shape), coreml::MLMultiArrayDataType::Float32);
    // Copies values.size() floats; every caller passes a span trimmed by firstLatentValues to
    // exactly the shape's element count.
    std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(float));
    return array;
}

std::span<const float> firstLatentValues(std::span<const float> values, const char* what) {
    // Longer spans are accepted and their extra values are ignored; only a short span throws.
    if (values.size() < latentDim) {
        throw PocketTTSError::processingFailed(std::string(what) + " has " + std::to_string(values.size()) +
                                               " values, expected " + std::to_string(latentDim));
    }
    return values.first(latentDim);
}

}  // namespace

std::vector<std::vector<float>> embedTokens(std::span<const std::int64_t> ids,
                                            const PocketTtsConstantsBundle& constants) {
    // Empty ids return before the table is checked, so an empty table goes unreported in that
    // case.
    if (ids.empty()) return {};
    constexpr auto width = static_cast<size_t>(PocketTtsConstants::embeddingDim);
    const std::vector<float>& table = constants.textEmbedTable;
    // Whole rows only: a table of 2050 floats with width 1024 gives 2 rows, and its last 2 values
    // are never read.
    const auto rows = static_cast<std::int64_t>(table.size() / width);
    if (rows == 0) throw PocketTTSError::processingFailed("text embedding table is empty");

    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(ids.size());
    for (const std::int64_t id : ids) {
        std::int64_t row = id;
        if (id < 0 || id >= rows) {
            logger().warning("Token ID " + std::to_string(id) + " out of range [0, " + std::to_string(rows) +
                             "), clamping");
            // For example, id −3 reads row 0, and id rows + 5 reads row rows − 1.
            row = std::clamp<std::int64_t>(id, 0, rows - 1);
        }
        // Row r starts at offset r × width in the flat table, e.g. row 2 at 2048.
        const auto begin = table.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(row) * width);
        embeddings.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(width));
    }
    return embeddings;
}

std::shared_ptr<coreml::MLMultiArray> createNaNSequence() {
    auto array = std::make_shared<coreml::MLMultiArray>(std::vector<int64_t>{1, 1, PocketTtsConstants::latentDim},
                                                        coreml::MLMultiArrayDataType::Float32);
    // Only latentDim values are written, which is the whole of a [1, 1, latentDim] array.
    std::fill_n(static_cast<float*>(array->dataPointer()), latentDim, std::numeric_limits<float>::quiet_NaN());
    return array;
}

std::shared_ptr<coreml::MLMultiArray> createSequenceFromLatent(std::span<const float> latent) {
    return floatArray({1, 1, PocketTtsConstants::latentDim}, firstLatentValues(latent, "latent"));
}

std::shared_ptr<coreml::MLMultiArray> createBosEmbedding(std::span<const float> bosEmbedding) {
    return floatArray({PocketTtsConstants::latentDim}, firstLatentValues(bosEmbedding, "BOS embedding"));
}

}  // namespace vokaline::PocketTtsSynthesizer
