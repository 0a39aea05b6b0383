#pragma once

#include "Platform/CoreML/MLMultiArray.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

namespace vokaline {

// A pool of reusable zero-filled aligned arrays keyed by shape and data type,
// so repeated model inputs of one shape do not allocate. The budget is shared
// evenly among the keys in use. Safe to call from several threads.
class MLArrayCache {
public:
    struct CacheKey {
        std::vector<int64_t> shape;
        coreml::MLMultiArrayDataType dataType;
        friend auto operator<=>(const CacheKey&, const CacheKey&) = default;
    };
    // A key as a lookup sees it, without copying the shape.
    struct KeyView {
        std::span<const int64_t> shape;
        coreml::MLMultiArrayDataType dataType;
    };
    struct KeyOrder {
        using is_transparent = void;
        static KeyView view(const CacheKey& key) { return {key.shape, key.dataType}; }
        static KeyView view(const KeyView& key) { return key; }
        template <class A, class B>
        bool operator()(const A& a, const B& b) const {
            const KeyView left = view(a), right = view(b);
            if (left.dataType != right.dataType) return left.dataType < right.dataType;
            return std::lexicographical_compare(left.shape.begin(), left.shape.end(), right.shape.begin(),
                                                right.shape.end());
        }
    };

    explicit MLArrayCache(int maxCacheSize = 100);

    // The key's most recently returned array, else a new zero-filled aligned one
    // (its allocation error is thrown).
    std::shared_ptr<coreml::MLMultiArray> getArray(const std::vector<int64_t>& shape,
                                                   coreml::MLMultiArrayDataType dataType);
    // Zeroes the array and keeps it while its key holds fewer than
    // budget ÷ keys arrays; otherwise drops it.
    void returnArray(const std::shared_ptr<coreml::MLMultiArray>& array);
    // Replaces each listed key's arrays with min(budget ÷ pairs, 5) fresh ones
    // (none with more pairs than the budget); a failed allocation skips its pair.
    void prewarm(const std::vector<std::pair<std::vector<int64_t>, coreml::MLMultiArrayDataType>>& shapes);
    void clear();

    // Arrays pooled under a key (for tests and reports).
    size_t pooledCount(const std::vector<int64_t>& shape, coreml::MLMultiArrayDataType dataType) const;

private:
    const int maxCacheSize_;
    mutable std::mutex mutex_;
    std::map<CacheKey, std::vector<std::shared_ptr<coreml::MLMultiArray>>, KeyOrder> cache_;
};

// The one process-wide cache (budget 100), made on first use.
MLArrayCache& sharedMLArrayCache();

}  // namespace vokaline
