/*
 * Builds the zeroed channel, time and length caches that a stream starts with. Also picks the
 * encoder's updated caches out of a prediction output by feature key.
 */
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/EncoderCacheManager.h"

#include "Vokaline/Shared/MultiArrayHelpers.h"

namespace vokaline {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

std::shared_ptr<MLMultiArray> EncoderCacheManager::createZeroArray(const std::vector<int64_t>& shape,
                                                                   MLMultiArrayDataType dataType) {
    auto array = std::make_shared<MLMultiArray>(shape, dataType);
    // Every element is written explicitly rather than relying on new storage being zeroed.
    reset(*array, 0);
    return array;
}

EncoderCacheManager::Caches EncoderCacheManager::createInitialCaches(const CacheConfig& config) {
    Caches caches;
    // Arrays are made in the order channel, time, len, so a throw in a later one releases the
    // earlier ones with the partial Caches.
    caches.channel = createZeroArray(config.channelShape, MLMultiArrayDataType::Float32);
    caches.time = createZeroArray(config.timeShape, MLMultiArrayDataType::Float32);
    caches.len = createZeroArray(config.lenShape, MLMultiArrayDataType::Int32);
    return caches;
}

EncoderCacheManager::Caches EncoderCacheManager::extractCachesFromOutput(const coreml::MLFeatureProvider& output,
                                                                         const std::string& channelKey,
                                                                         const std::string& timeKey,
                                                                         const std::string& lenKey) {
    const auto arrayOf = [&](const std::string& key) -> std::shared_ptr<MLMultiArray> {
        const auto value = output.featureValue(key);
        // A missing key or a non-array value becomes null instead of an error, so callers must
        // check each of the three.
        return value ? value->multiArrayValue() : nullptr;
    };
    return {arrayOf(channelKey), arrayOf(timeKey), arrayOf(lenKey)};
}

}  // namespace vokaline
