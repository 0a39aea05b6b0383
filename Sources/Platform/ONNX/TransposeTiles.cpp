// Compiled once per instruction set by Highway's foreach_target; the entry
// point at the end picks the best one the processor supports.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "Platform/ONNX/TransposeTiles.cpp"
// clang-format off
#include <hwy/foreach_target.h>  // must precede highway.h
#include <hwy/highway.h>
// clang-format on

#include "Platform/ONNX/Detail/TransposeTiles.h"

#include <algorithm>
#include <cstdint>

#ifndef LORVANE_TRANSPOSE_TILE_ONCE
#define LORVANE_TRANSPOSE_TILE_ONCE
namespace onnxgraph {
namespace {

// Rows and columns of a tile. The side a tile leaves open holds a cache line
// per row or column, 8 KiB at this size: inside the first-level cache. (A
// band of the transpose is shorter, so its tiles are too; measured at the
// conformer block's transposes, 32 and 64 were slower.)
constexpr int64_t tileSide = 128;

// One tile element by element.
template <class T>
void transposeTileScalar(const T* from, int64_t fromStride, T* to, int64_t toStride, int64_t rows, int64_t columns) {
    for (int64_t p = 0; p < rows; ++p)
        for (int64_t q = 0; q < columns; ++q) to[p * toStride + q] = from[q * fromStride + p];
}

// Walks the matrix tile by tile, calling tile(from, to, rows, columns) with
// the tile's corners.
template <class T, class Tile>
void forEachTile(const T* from, int64_t fromStride, T* to, int64_t toStride, int64_t rows, int64_t columns,
                 Tile&& tile) {
    for (int64_t p = 0; p < rows; p += tileSide)
        for (int64_t q = 0; q < columns; q += tileSide)
            tile(from + q * fromStride + p, to + p * toStride + q, std::min(tileSide, rows - p),
                 std::min(tileSide, columns - q));
}

}  // namespace
}  // namespace onnxgraph
#endif

HWY_BEFORE_NAMESPACE();
namespace onnxgraph {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// One tile of 4-byte elements: 4x4 blocks through two rounds of
// interleaving, the ragged edges element by element.
void transposeTile32(const uint32_t* from, int64_t fromStride, uint32_t* to, int64_t toStride, int64_t rows,
                     int64_t columns) {
#if HWY_TARGET == HWY_SCALAR
    transposeTileScalar(from, fromStride, to, toStride, rows, columns);
#else
    const hn::Full128<uint32_t> d;
    const int64_t fullRows = rows & ~int64_t(3), fullColumns = columns & ~int64_t(3);
    const auto block = [&](int64_t p, int64_t q) {
        const uint32_t* source = from + q * fromStride + p;
        const auto a = hn::LoadU(d, source);
        const auto b = hn::LoadU(d, source + fromStride);
        const auto c = hn::LoadU(d, source + 2 * fromStride);
        const auto e = hn::LoadU(d, source + 3 * fromStride);
        const auto ab01 = hn::InterleaveLower(d, a, b), ce01 = hn::InterleaveLower(d, c, e);
        const auto ab23 = hn::InterleaveUpper(d, a, b), ce23 = hn::InterleaveUpper(d, c, e);
        uint32_t* target = to + p * toStride + q;
        hn::StoreU(hn::ConcatLowerLower(d, ce01, ab01), d, target);
        hn::StoreU(hn::ConcatUpperUpper(d, ce01, ab01), d, target + toStride);
        hn::StoreU(hn::ConcatLowerLower(d, ce23, ab23), d, target + 2 * toStride);
        hn::StoreU(hn::ConcatUpperUpper(d, ce23, ab23), d, target + 3 * toStride);
    };
    // The side with the longer stride is the one whose cache lines may share
    // a set; its lines are finished four at a time, the other side's stay
    // open across the tile.
    if (toStride > fromStride) {
        for (int64_t p = 0; p < fullRows; p += 4)
            for (int64_t q = 0; q < fullColumns; q += 4) block(p, q);
    } else {
        for (int64_t q = 0; q < fullColumns; q += 4)
            for (int64_t p = 0; p < fullRows; p += 4) block(p, q);
    }
    // The rows below the last full block, then the columns right of it.
    transposeTileScalar(from + fullRows, fromStride, to + fullRows * toStride, toStride, rows - fullRows, columns);
    transposeTileScalar(from + fullColumns * fromStride, fromStride, to + fullColumns, toStride, fullRows,
                        columns - fullColumns);
#endif
}

void Transpose32(const uint32_t* from, int64_t fromStride, uint32_t* to, int64_t toStride, int64_t rows,
                 int64_t columns) {
    forEachTile(from, fromStride, to, toStride, rows, columns,
                [&](const uint32_t* f, uint32_t* t, int64_t r, int64_t c) {
                    transposeTile32(f, fromStride, t, toStride, r, c);
                });
}

}  // namespace HWY_NAMESPACE
}  // namespace onnxgraph
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace onnxgraph {

HWY_EXPORT(Transpose32);

namespace {

template <class T>
void transposeScalarTiles(const void* from, int64_t fromStride, void* to, int64_t toStride, int64_t rows,
                          int64_t columns) {
    forEachTile(static_cast<const T*>(from), fromStride, static_cast<T*>(to), toStride, rows, columns,
                [&](const T* f, T* t, int64_t r, int64_t c) { transposeTileScalar(f, fromStride, t, toStride, r, c); });
}

}  // namespace

void transposeTiles(const void* from, int64_t fromStride, void* to, int64_t toStride, int64_t rows, int64_t columns,
                    size_t size) {
    switch (size) {
        case 1: transposeScalarTiles<uint8_t>(from, fromStride, to, toStride, rows, columns); return;
        case 2: transposeScalarTiles<uint16_t>(from, fromStride, to, toStride, rows, columns); return;
        case 4:
            HWY_DYNAMIC_DISPATCH(Transpose32)
            (static_cast<const uint32_t*>(from), fromStride, static_cast<uint32_t*>(to), toStride, rows, columns);
            return;
        default: transposeScalarTiles<uint64_t>(from, fromStride, to, toStride, rows, columns); return;
    }
}

}  // namespace onnxgraph
#endif
