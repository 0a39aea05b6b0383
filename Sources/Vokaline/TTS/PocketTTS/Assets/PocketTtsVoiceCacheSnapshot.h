#pragma once

#include <cstdint>
#include <vector>

namespace vokaline {

// The transformer's key/value caches after a voice prompt, one per layer.
struct PocketTtsVoiceCacheSnapshot {
    struct LayerCache {
        // Shape [2, 1, S, 16, 64], last index fastest: the keys, then the values.
        std::vector<float> cache;
        // The layer's cache offset as stored (the next row to write).
        std::int64_t offset = 0;
    };

    // In layer order 0, 1, 2 ...
    std::vector<LayerCache> layers;
    // S, the sequence length shared by every layer's cache.
    std::int64_t cacheSeqLen = 0;
};

}  // namespace vokaline
