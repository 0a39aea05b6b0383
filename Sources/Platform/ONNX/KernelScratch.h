#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace onnxgraph {

// Working buffers kernels use during one call (im2col columns, recurrent
// gates, accumulators), kept by a run context between calls and runs so a
// graph whose shapes have settled allocates nothing for them. One per
// context; not for use from several threads.
class KernelScratch {
public:
    // Buffer `index` holding at least `bytes`, 64-byte aligned; contents are
    // unspecified. It stays valid until the next request for the same index.
    void* buffer(size_t index, size_t bytes);
    // Bytes of all buffers held.
    size_t heldBytes() const;

private:
    struct Buffer {
        std::unique_ptr<std::byte[]> storage;
        std::byte* aligned = nullptr;
        size_t capacity = 0;
    };
    std::vector<Buffer> buffers_;
};

}  // namespace onnxgraph
