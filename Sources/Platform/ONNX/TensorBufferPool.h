#pragma once

#include "Platform/ONNX/Tensor.h"

#include <memory>
#include <vector>

namespace onnxgraph {

// Buffers of values whose last reader has run, kept for later values of the
// same run context. One per context; not for use from several threads.
class TensorBufferPool {
public:
    // Bytes of all buffers this pool has allocated.
    size_t allocatedBytes() const { return allocatedBytes_; }
    // Bytes of the values computed (not views) since the last `startRun`:
    // what the run would hold if no value gave its buffer away.
    size_t valueBytes() const { return valueBytes_; }
    void startRun() { valueBytes_ = 0; }
    void countValue(const Tensor& value) { valueBytes_ += value.byteSize(); }

    // Puts `value`'s buffer among the spare ones while `value` still reads
    // it, when nothing else holds it: the next value taken may be written
    // over it. For a node whose every result element is made from the
    // elements of `value` at its own index, and which reads `value` last.
    void offer(const Tensor& value);

private:
    friend class Tensor;
    void give(std::shared_ptr<Tensor::Storage> storage);
    // The smallest spare buffer holding `bytes`, or a new one.
    std::shared_ptr<Tensor::Storage> take(size_t bytes);

    std::vector<std::shared_ptr<Tensor::Storage>> spare_;  // by capacity, smallest first
    size_t allocatedBytes_ = 0;
    size_t valueBytes_ = 0;
};

}  // namespace onnxgraph
