#include "Platform/ONNX/TensorBufferPool.h"

#include <algorithm>

namespace onnxgraph {

namespace {
constexpr size_t looseFitBytes = 64 * 1024;  // slack always accepted, for small values
}  // namespace

void TensorBufferPool::give(std::shared_ptr<Tensor::Storage> storage) {
    if (storage->borrowed) return;  // not ours to hand on
    auto place = std::lower_bound(spare_.begin(), spare_.end(), storage->capacity,
                                  [](const auto& held, size_t capacity) { return held->capacity < capacity; });
    spare_.insert(place, std::move(storage));
}

void TensorBufferPool::offer(const Tensor& value) {
    if (value.storage_ && value.storage_.use_count() == 1 && !value.storage_->borrowed && value.offset_ == 0)
        give(value.storage_);
}

std::shared_ptr<Tensor::Storage> TensorBufferPool::take(size_t bytes) {
    auto fit = std::lower_bound(spare_.begin(), spare_.end(), bytes,
                                [](const auto& held, size_t wanted) { return held->capacity < wanted; });
    // A buffer much larger than the value stays for a value of its own size:
    // lent to a small one it would be held whole for as long as that value
    // lives, and a context keeps some values (those computed from shapes
    // alone) from one run to the next.
    if (fit != spare_.end() && (*fit)->capacity - bytes <= std::max(bytes, looseFitBytes)) {
        std::shared_ptr<Tensor::Storage> storage = std::move(*fit);
        spare_.erase(fit);
        return storage;
    }
    allocatedBytes_ += bytes;
    return std::make_shared<Tensor::Storage>(bytes);
}

}  // namespace onnxgraph
