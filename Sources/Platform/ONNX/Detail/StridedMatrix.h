#pragma once

// A matrix lying in memory with any element strides, seen the way
// matrixProduct takes its operands.

#include <algorithm>
#include <cstdint>
#include <optional>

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

}  // namespace onnxgraph
