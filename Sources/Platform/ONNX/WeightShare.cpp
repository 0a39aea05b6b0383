/*
 * Holds the shared weight forms as weak pointers under one mutex, drops expired keys after every
 * 256 new keepings, and keeps one relaxed atomic count of packed weight bytes for the whole
 * process.
 */
#include "Platform/ONNX/WeightShare.h"

#include <atomic>
#include <iterator>

namespace onnxgraph {

namespace {

std::atomic<std::ptrdiff_t> packedBytes{0};

// Keys of forms that are gone are dropped after this many new ones.
constexpr std::size_t pruneEvery = 256;

}  // namespace

std::shared_ptr<const void> WeightShare::find(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto found = forms_.find(key);
    // lock() gives null once the form has expired, so a dead entry reads as absent until pruning
    // drops it.
    return found == forms_.end() ? nullptr : found->second.lock();
}

std::shared_ptr<const void> WeightShare::keep(const std::string& key, std::shared_ptr<const void> made) {
    std::lock_guard lock(mutex_);
    std::weak_ptr<const void>& kept = forms_[key];
    // Another caller may have kept a live form since this caller's find; returning that one keeps
    // a single form per key.
    if (auto earlier = kept.lock()) return earlier;
    kept = made;
    if (++keptSincePruning_ >= pruneEvery) {
        keptSincePruning_ = 0;
        for (auto entry = forms_.begin(); entry != forms_.end();)
            entry = entry->second.expired() ? forms_.erase(entry) : std::next(entry);
    }
    return made;
}

std::size_t packedWeightBytes() { return static_cast<std::size_t>(packedBytes.load(std::memory_order_relaxed)); }

void countPackedWeightBytes(std::ptrdiff_t change) { packedBytes.fetch_add(change, std::memory_order_relaxed); }

}  // namespace onnxgraph
