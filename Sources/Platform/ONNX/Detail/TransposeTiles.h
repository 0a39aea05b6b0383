#pragma once

// Transposed copies of a matrix block, a cache-sized tile at a time; 4-byte
// elements move as 4x4 blocks through vector shuffles.

#include <cstddef>
#include <cstdint>

namespace onnxgraph {

// to[p * toStride + q] = from[q * fromStride + p] for p < rows and q < columns,
// with elements of `size` bytes (1, 2, 4 or 8); strides count elements.
void transposeTiles(const void* from, int64_t fromStride, void* to, int64_t toStride, int64_t rows, int64_t columns,
                    size_t size);

}  // namespace onnxgraph
