#pragma once

#include "Platform/CoreML/MLMultiArray.h"

#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace vokaline {

// A component's pool of named, reusable aligned arrays, and the aligned
// allocations, views and sample copies its models need. Failures are
// DiarizerError: memoryAllocationFailed or invalidArrayBounds. Safe to call
// from several threads; the pooled arrays themselves are not guarded.
class ANEMemoryOptimizer {
public:
    // A zero-filled aligned array (ANEMemoryUtils layout).
    std::shared_ptr<coreml::MLMultiArray> createAlignedArray(const std::vector<int64_t>& shape,
                                                             coreml::MLMultiArrayDataType dataType) const;

    // The array pooled under `key` when its shape and data type match (as the
    // last user left it); otherwise a new zero-filled one that replaces it.
    std::shared_ptr<coreml::MLMultiArray> getPooledBuffer(const std::string& key, const std::vector<int64_t>& shape,
                                                          coreml::MLMultiArrayDataType dataType);
    // Always a new zero-filled array, stored under `key`.
    std::shared_ptr<coreml::MLMultiArray> initializePooledBuffer(const std::string& key,
                                                                 const std::vector<int64_t>& shape,
                                                                 coreml::MLMultiArrayDataType dataType);
    void clearBufferPool();

    // Copies samples into a Float32 array from element `offset` (addressing its
    // memory contiguously), zeroing the rest when `pad`. Elements before
    // `offset` are untouched; other data types, an offset outside 0…count or a
    // layout whose memory is shorter than its count are left alone.
    void optimizedCopy(std::span<const float> samples, coreml::MLMultiArray& destination, int64_t offset = 0,
                       bool pad = true) const;

    // A view with the optimal strides over `source`'s memory from `offset`.
    // Throws invalidArrayBounds when offset + the view's elements exceed the
    // source's, or when the view's padded rows would reach past the source's
    // own memory.
    std::shared_ptr<coreml::MLMultiArray> createZeroCopyView(const std::shared_ptr<coreml::MLMultiArray>& source,
                                                             const std::vector<int64_t>& shape, int64_t offset) const;

private:
    std::mutex bufferLock_;
    std::map<std::string, std::shared_ptr<coreml::MLMultiArray>> bufferPool_;
};

}  // namespace vokaline
