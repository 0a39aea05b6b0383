#pragma once

// A matrix lying in memory with any element strides, seen the way
// matrixProduct takes its operands, and a tensor seen through a transpose.

#include "Platform/ONNX/Tensor.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace onnxgraph {

// rows x columns, row-major with leading dimension `ld`, or stored
// transposed (columns x rows, row-major).
struct MatrixLayout {
    bool transposed = false;
    int64_t ld = 1;
};

// The layout of a matrix whose elements lie rowStride and columnStride
// apart; none when neither axis steps by one element or rows would overlap.
inline std::optional<MatrixLayout> stridedMatrixLayout(int64_t rows, int64_t columns, int64_t rowStride,
                                                       int64_t columnStride) {
    // `minor` steps by one element, `major` by the leading dimension.
    auto leading = [](int64_t majorSize, int64_t majorStride, int64_t minorSize,
                      int64_t minorStride) -> std::optional<int64_t> {
        if (minorSize > 1 && minorStride != 1) return std::nullopt;
        const int64_t width = std::max<int64_t>(minorSize, 1);
        if (majorSize <= 1) return width;
        if (majorStride < width) return std::nullopt;
        return majorStride;
    };
    if (auto ld = leading(rows, rowStride, columns, columnStride)) return MatrixLayout{false, *ld};
    if (auto ld = leading(columns, columnStride, rows, rowStride)) return MatrixLayout{true, *ld};
    return std::nullopt;
}

// The dimensions and element strides of `shape` seen through `perm` (none:
// as it is); false when perm is not a permutation of its axes.
inline bool permutedView(const Shape& shape, const std::vector<int64_t>& perm, Shape& dims, Shape& strides) {
    const Shape own = contiguousStrides(shape);
    if (perm.empty()) {
        dims = shape;
        strides = own;
        return true;
    }
    if (perm.size() != shape.size()) return false;
    dims.assign(shape.size(), 0);
    strides.assign(shape.size(), 0);
    std::array<bool, 64> seen{};
    if (shape.size() > seen.size()) return false;
    for (size_t d = 0; d < perm.size(); ++d) {
        const int64_t from = perm[d];
        if (from < 0 || from >= static_cast<int64_t>(shape.size()) || seen[static_cast<size_t>(from)]) return false;
        seen[static_cast<size_t>(from)] = true;
        dims[d] = shape[static_cast<size_t>(from)];
        strides[d] = own[static_cast<size_t>(from)];
    }
    return true;
}

}  // namespace onnxgraph
