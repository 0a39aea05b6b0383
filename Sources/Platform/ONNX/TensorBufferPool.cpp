#include "Platform/ONNX/TensorBufferPool.h"

#include <algorithm>

namespace onnxgraph {

void TensorBufferPool::give(std::shared_ptr<Tensor::Storage> storage) {
    if (storage->borrowed) return;  // not ours to hand on
    auto place = std::lower_bound(spare_.begin(), spare_.end(), storage->capacity,
                                  [](const auto& held, size_t capacity) { return held->capacity < capacity; });
    spare_.insert(place, std::move(storage));
}

std::shared_ptr<Tensor::Storage> TensorBufferPool::take(size_t bytes) {
    auto fit = std::lower_bound(spare_.begin(), spare_.end(), bytes,
                                [](const auto& held, size_t wanted) { return held->capacity < wanted; });
    if (fit != spare_.end()) {
        std::shared_ptr<Tensor::Storage> storage = std::move(*fit);
        spare_.erase(fit);
        return storage;
    }
    allocatedBytes_ += bytes;
    return std::make_shared<Tensor::Storage>(bytes);
}

}  // namespace onnxgraph
