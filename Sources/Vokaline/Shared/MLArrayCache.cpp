/*
 * Keeps pools of zeroed arrays per shape and data type behind one mutex. getArray pops a pooled
 * array or allocates a new one. returnArray zeroes an array and pools it up to a per-key share of
 * the budget. prewarm fills keys ahead of use.
 */
#include "Vokaline/Shared/MLArrayCache.h"

#include "Vokaline/Shared/ANEMemoryUtils.h"

#include <algorithm>
#include <cstring>

namespace vokaline {

using coreml::MLMultiArray;

MLArrayCache::MLArrayCache(int maxCacheSize) : maxCacheSize_(maxCacheSize) {}

std::shared_ptr<MLMultiArray> MLArrayCache::getArray(const std::vector<int64_t>& shape,
                                                     coreml::MLMultiArrayDataType dataType) {
    {
        std::lock_guard lock(mutex_);
        if (auto found = cache_.find(KeyView{shape, dataType}); found != cache_.end() && !found->second.empty()) {
            // Takes the last array pushed, so the most recently returned one is reused first.
            auto array = std::move(found->second.back());
            found->second.pop_back();
            return array;
        }
    }
    // Allocation happens after the lock is released, so it does not hold up other threads.
    return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
}

void MLArrayCache::returnArray(const std::shared_ptr<MLMultiArray>& array) {
    if (!array) return;
    std::lock_guard lock(mutex_);
    const size_t keys = std::max<size_t>(cache_.size(), 1);
    // Keys are counted before a new one is added. With budget 100 and three keys, each key keeps
    // at most 33; in an empty cache the first key gets all 100.
    const size_t limit = static_cast<size_t>(std::max(maxCacheSize_, 0)) / keys;
    auto found = cache_.find(KeyView{array->shape(), array->dataType()});
    // The key is added even when the array is then dropped, and it counts in later shares.
    if (found == cache_.end())
        found =
            cache_.emplace(CacheKey{array->shape(), array->dataType()}, std::vector<std::shared_ptr<MLMultiArray>>())
                .first;
    auto& list = found->second;
    if (list.size() >= limit) return;
    // One clear of the memory the layout spans (padding included); element by element otherwise.
    const int64_t extent = ANEMemoryUtils::storageExtent(*array);
    if (extent > 0)
        std::memset(array->dataPointer(), 0,
                    static_cast<size_t>(extent * ANEMemoryUtils::getElementSize(array->dataType())));
    else
        array->fill(0);
    list.push_back(array);
}

void MLArrayCache::prewarm(const std::vector<std::pair<std::vector<int64_t>, coreml::MLMultiArrayDataType>>& shapes) {
    if (shapes.empty()) return;
    const size_t pairs = shapes.size();
    const size_t budget = static_cast<size_t>(std::max(maxCacheSize_, 0));
    // With budget 100, three pairs get min(33, 5) = 5 each; more than 100 pairs get 0 each, which
    // empties those keys.
    const size_t perShape = pairs > budget ? 0 : std::min<size_t>(budget / pairs, 5);
    for (const auto& [shape, dataType] : shapes) {
        std::vector<std::shared_ptr<MLMultiArray>> fresh;
        try {
            for (size_t i = 0; i < perShape; ++i)
                fresh.push_back(ANEMemoryUtils::createAlignedArray(shape, dataType, true));
        } catch (const std::exception&) {
            // The partly filled list is discarded, and the key's existing arrays stay as they
            // were.
            continue;
        }
        std::lock_guard lock(mutex_);
        cache_[{shape, dataType}] = std::move(fresh);
    }
}

void MLArrayCache::clear() {
    std::lock_guard lock(mutex_);
    cache_.clear();
}

size_t MLArrayCache::pooledCount(const std::vector<int64_t>& shape, coreml::MLMultiArrayDataType dataType) const {
    std::lock_guard lock(mutex_);
    const auto found = cache_.find(KeyView{shape, dataType});
    return found == cache_.end() ? 0 : found->second.size();
}

MLArrayCache& sharedMLArrayCache() {
    // Never deleted, so it stays usable while other statics are destroyed.
    static MLArrayCache* cache = new MLArrayCache(100);  // never released
    return *cache;
}

}  // namespace vokaline
