/*
 * Hands out reusable 64-byte-aligned buffers by index, reallocating only when a request outgrows
 * the held capacity, so contents are lost on growth.
 */
#include "Platform/ONNX/KernelScratch.h"

#include <cstdint>

namespace onnxgraph {

void* KernelScratch::buffer(size_t index, size_t bytes) {
    if (index >= buffers_.size()) buffers_.resize(index + 1);
    Buffer& buffer = buffers_[index];
    // Allocates 64 extra bytes so the aligned start still leaves `bytes` usable; an address at 40
    // mod 64 moves forward 24. The old block is freed first so both are never held at once.
    if (buffer.capacity < bytes || !buffer.aligned) {
        constexpr size_t alignment = 64;
        buffer.storage.reset();
        buffer.storage.reset(new std::byte[bytes + alignment]);
        const auto address = reinterpret_cast<uintptr_t>(buffer.storage.get());
        buffer.aligned = buffer.storage.get() + (alignment - address % alignment) % alignment;
        buffer.capacity = bytes;
    }
    return buffer.aligned;
}

size_t KernelScratch::heldBytes() const {
    size_t total = 0;
    for (const Buffer& buffer : buffers_) total += buffer.capacity;
    return total;
}

}  // namespace onnxgraph
