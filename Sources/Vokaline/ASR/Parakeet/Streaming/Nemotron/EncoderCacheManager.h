#pragma once

#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLMultiArray.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vokaline {

// Creates the three state tensors of a cache-aware streaming encoder (channel
// cache, time cache, cache length) at the start of a stream, and picks the
// updated ones out of an encoder output.
struct EncoderCacheManager {
    // The three shapes, taken as given.
    struct CacheConfig {
        std::vector<int64_t> channelShape;
        std::vector<int64_t> timeShape;
        std::vector<int64_t> lenShape;
    };

    struct Caches {
        std::shared_ptr<coreml::MLMultiArray> channel;
        std::shared_ptr<coreml::MLMultiArray> time;
        std::shared_ptr<coreml::MLMultiArray> len;
    };

    // A new array of that shape and type, every element zero; the array
    // constructor's error (std::invalid_argument for a negative dimension,
    // coreml::MLMultiArrayAllocationError) passes unchanged.
    static std::shared_ptr<coreml::MLMultiArray> createZeroArray(const std::vector<int64_t>& shape,
                                                                 coreml::MLMultiArrayDataType dataType);

    // Float32 channel and time caches and an Int32 length, all zero; all
    // three or the first failure.
    static Caches createInitialCaches(const CacheConfig& config);

    // Each named feature's array; null for a missing feature or one that
    // holds no array. Never fails.
    static Caches extractCachesFromOutput(const coreml::MLFeatureProvider& output, const std::string& channelKey,
                                          const std::string& timeKey, const std::string& lenKey);
};

}  // namespace vokaline
