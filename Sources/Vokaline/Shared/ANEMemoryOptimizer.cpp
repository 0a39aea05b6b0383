/*
 * Gives the diarizer aligned Core ML arrays, a keyed pool that reuses them, bounds-checked float
 * copies, and views that share a source array's memory. Allocation and view errors from
 * ANEMemoryUtils are turned into DiarizerError. The pool maps a key to a shared_ptr under a mutex,
 * so an array handed out stays alive in its holders after it is replaced or cleared.
 */
#include "Vokaline/Shared/ANEMemoryOptimizer.h"

#include "Vokaline/Shared/ANEMemoryUtils.h"
#include "Vokaline/Shared/DiarizerError.h"

#include <algorithm>
#include <cstring>

namespace vokaline {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

namespace {

// Negative dimensions and overflowing products give none. An empty shape gives 1.
std::optional<int64_t> elementProduct(const std::vector<int64_t>& shape) {
    int64_t product = 1;
    for (int64_t dimension : shape)
        if (dimension < 0 || __builtin_mul_overflow(product, dimension, &product)) return std::nullopt;
    return product;
}

}  // namespace

std::shared_ptr<MLMultiArray> ANEMemoryOptimizer::createAlignedArray(const std::vector<int64_t>& shape,
                                                                     MLMultiArrayDataType dataType) const {
    // Any failure, whatever its type, is reported as an allocation failure.
    try {
        return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
    } catch (...) {
        throw DiarizerError::memoryAllocationFailed();
    }
}

std::shared_ptr<MLMultiArray> ANEMemoryOptimizer::getPooledBuffer(const std::string& key,
                                                                  const std::vector<int64_t>& shape,
                                                                  MLMultiArrayDataType dataType) {
    std::lock_guard lock(bufferLock_);
    // A pooled array is reused only when both shape and data type match. Any difference replaces
    // the entry with a new array, allocated while the lock is held.
    if (const auto found = bufferPool_.find(key);
        found != bufferPool_.end() && found->second->shape() == shape && found->second->dataType() == dataType)
        return found->second;
    auto array = createAlignedArray(shape, dataType);
    bufferPool_[key] = array;
    return array;
}

std::shared_ptr<MLMultiArray> ANEMemoryOptimizer::initializePooledBuffer(const std::string& key,
                                                                         const std::vector<int64_t>& shape,
                                                                         MLMultiArrayDataType dataType) {
    // Always allocates, outside the lock, and overwrites any entry for the key even if it already
    // matches.
    auto array = createAlignedArray(shape, dataType);
    std::lock_guard lock(bufferLock_);
    bufferPool_[key] = array;
    return array;
}

void ANEMemoryOptimizer::clearBufferPool() {
    std::lock_guard lock(bufferLock_);
    bufferPool_.clear();
}

void ANEMemoryOptimizer::optimizedCopy(std::span<const float> samples, MLMultiArray& destination, int64_t offset,
                                       bool pad) const {
    if (destination.dataType() != MLMultiArrayDataType::Float32) return;
    const int64_t count = destination.count();
    // Invalid input is ignored silently: a non-Float32 array, an offset outside 0…count, or
    // storage shorter than count leaves the destination untouched.
    if (offset < 0 || offset > count || ANEMemoryUtils::storageExtent(destination) < count) return;
    auto* out = static_cast<float*>(destination.dataPointer());
    // For example, with count 10 and offset 4, eight samples copy six values into 4…9. Three
    // samples fill 4…6, and with `pad` the slots 7…9 become zero. Slots before `offset` are never
    // written.
    const int64_t copied = std::min(static_cast<int64_t>(samples.size()), count - offset);
    if (copied > 0) std::memmove(out + offset, samples.data(), static_cast<size_t>(copied) * sizeof(float));
    if (pad) std::fill(out + offset + copied, out + count, 0.0f);
}

std::shared_ptr<MLMultiArray> ANEMemoryOptimizer::createZeroCopyView(const std::shared_ptr<MLMultiArray>& source,
                                                                     const std::vector<int64_t>& shape,
                                                                     int64_t offset) const {
    const auto needed = elementProduct(shape);
    const auto available = elementProduct(source->shape());
    // Written as offset > available - needed so no sum can overflow. For example, a 10-element
    // source with a view of shape {4} accepts offsets 0…6 and refuses 7.
    if (!needed || !available || offset < 0 || *needed > *available || offset > *available - *needed)
        throw DiarizerError::invalidArrayBounds();
    try {
        return ANEMemoryUtils::createZeroCopyView(source, offset, shape);
    } catch (const ANEMemoryUtils::ANEMemoryError&) {
        // The padded rows of the view would run past the source's memory.
        throw DiarizerError::invalidArrayBounds();
    }
}

}  // namespace vokaline
