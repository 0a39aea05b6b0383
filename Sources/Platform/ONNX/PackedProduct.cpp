// Compiled once per instruction set by Highway's foreach_target; the entry
// points at the end pick the best one the processor supports, and the packed
// layout (panel widths) follows the same choice.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "Platform/ONNX/PackedProduct.cpp"
// clang-format off
#include <hwy/foreach_target.h>  // must precede highway.h
#include <hwy/highway.h>
// clang-format on

#include "Platform/ONNX/Detail/PackedProduct.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

HWY_BEFORE_NAMESPACE();
namespace onnxgraph {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::ScalableTag<float>;
using V = hn::Vec<D>;

// Rows of a tile: each row keeps two vectors of sums in registers, so wide
// register files take more rows.
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
constexpr int64_t tileRows = 12;
#else
constexpr int64_t tileRows = 6;
#endif
// Block sizes: the tiles of a right-hand product run through this much of
// the depth at once (all of it, in most models), those of a left-hand one
// (a convolution's filters) this much: a long run spreads a tile's start and
// its stores over more steps and C is read back less often. The operands'
// blocks then stream from the second cache level, which keeps up with the
// tile (whole-depth runs take 3-4% less time than 256-deep ones); a block of
// rows times a block of columns stays there too.
constexpr int64_t rightDepthBlock = 2048;
constexpr int64_t leftDepthBlock = 1024;
constexpr int64_t rowBlockTiles = 16;
constexpr int64_t columnBlock = 256;
constexpr int64_t leftColumnBlock = 512;
constexpr int64_t leftMadeColumnBlock = 128;

int64_t TileColumns() { return 2 * static_cast<int64_t>(hn::Lanes(D())); }
int64_t TileRows() { return tileRows; }
int64_t BlockRows() { return rowBlockTiles * tileRows; }

// How a tile's results meet what C holds: C = alpha * sums + keep * C, where
// keep 0 never reads C. While it runs, the tile asks for `aheadLines` cache
// lines from `ahead` (the next panel), one every eight steps, so they arrive
// without stalling it.
struct TileRule {
    float alpha = 1.0f;
    float keep = 0.0f;
    const char* ahead = nullptr;
    int64_t aheadLines = 0;
};

// Two vectors of sums into a row of C by the rule.
HWY_INLINE void StoreSums(V lo, V hi, float* HWY_RESTRICT row, const TileRule& rule) {
    const D d;
    const size_t lanes = hn::Lanes(d);
    const V alpha = hn::Set(d, rule.alpha);
    if (rule.keep == 0.0f) {
        hn::StoreU(hn::Mul(lo, alpha), d, row);
        hn::StoreU(hn::Mul(hi, alpha), d, row + lanes);
    } else if (rule.keep == 1.0f) {
        hn::StoreU(hn::MulAdd(lo, alpha, hn::LoadU(d, row)), d, row);
        hn::StoreU(hn::MulAdd(hi, alpha, hn::LoadU(d, row + lanes)), d, row + lanes);
    } else {
        const V keep = hn::Set(d, rule.keep);
        hn::StoreU(hn::MulAdd(lo, alpha, hn::Mul(keep, hn::LoadU(d, row))), d, row);
        hn::StoreU(hn::MulAdd(hi, alpha, hn::Mul(keep, hn::LoadU(d, row + lanes))), d, row + lanes);
    }
}

// One tile of kRows x two vectors: sums over `depth` steps of a broadcast
// value per row (row r, step p at s[p * tileRows + r]: rows interleaved in
// tiles) times two vectors (at v + p * vStep).
template <int64_t kRows>
HWY_NOINLINE void Tile(int64_t depth, const float* HWY_RESTRICT s, const float* HWY_RESTRICT v, int64_t vStep,
                       float* HWY_RESTRICT c, int64_t ldc, TileRule rule) {
    const D d;
    const size_t lanes = hn::Lanes(d);
    V lo[kRows], hi[kRows];
#pragma GCC unroll 16
    for (int64_t r = 0; r < kRows; ++r) lo[r] = hi[r] = hn::Zero(d);
    for (int64_t p = 0; p < depth; ++p) {
        if ((p & 7) == 0 && (p >> 3) < rule.aheadLines) __builtin_prefetch(rule.ahead + (p >> 3) * 64);
        const V v0 = hn::LoadU(d, v);
        const V v1 = hn::LoadU(d, v + lanes);
#pragma GCC unroll 16
        for (int64_t r = 0; r < kRows; ++r) {
            const V x = hn::Set(d, s[r]);
            lo[r] = hn::MulAdd(x, v0, lo[r]);
            hi[r] = hn::MulAdd(x, v1, hi[r]);
        }
        s += tileRows;
        v += vStep;
    }
#pragma GCC unroll 16
    for (int64_t r = 0; r < kRows; ++r) StoreSums(lo[r], hi[r], c + r * ldc, rule);
}

using TileFunction = void (*)(int64_t, const float*, const float*, int64_t, float*, int64_t, TileRule);

template <size_t... kIndex>
constexpr std::array<TileFunction, sizeof...(kIndex)> tileTable(std::index_sequence<kIndex...>) {
    return {&Tile<static_cast<int64_t>(kIndex) + 1>...};
}

// A tile of `rows` (1..tileRows) rows and `columns` (up to two vectors)
// columns; a narrow one goes through a full-width scratch tile.
void AnyTile(int64_t rows, int64_t columns, int64_t depth, const float* s, const float* v, int64_t vStep, float* c,
             int64_t ldc, TileRule rule) {
    static constexpr auto table = tileTable(std::make_index_sequence<tileRows>());
    const int64_t width = TileColumns();
    if (columns == width) {
        table[static_cast<size_t>(rows - 1)](depth, s, v, vStep, c, ldc, rule);
        return;
    }
    HWY_ALIGN float scratch[tileRows * 2 * hn::MaxLanes(D())];
    if (rule.keep != 0.0f)
        for (int64_t r = 0; r < rows; ++r)
            std::memcpy(scratch + r * width, c + r * ldc, static_cast<size_t>(columns) * sizeof(float));
    table[static_cast<size_t>(rows - 1)](depth, s, v, vStep, scratch, width, rule);
    for (int64_t r = 0; r < rows; ++r)
        std::memcpy(c + r * ldc, scratch + r * width, static_cast<size_t>(columns) * sizeof(float));
}

// Products of fewer rows than this take FewRowsBlock: a tile of so few rows
// keeps too few running sums to cover the latency of its multiply-adds.
constexpr int64_t fewRows = 4;

// Panels a few-row group runs side by side, so kRows x 2 x kPanels sums are
// in flight at once (within the register file).
template <int64_t kRows>
constexpr int64_t fewRowPanels() {
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
    return kRows == 1 ? 4 : 2;
#else
    return kRows == 1 ? 4 : kRows == 2 ? 2 : 1;
#endif
}

// kRows rows of A (row stride lda, read in place) against kPanels panels
// (panelStride apart) over the whole depth; row r's sums for panel q go to
// c + r * ldc + q * (two vectors).
template <int64_t kRows, int64_t kPanels>
HWY_NOINLINE void FewRowsTile(int64_t depth, const float* HWY_RESTRICT a, int64_t lda, const float* HWY_RESTRICT v,
                              int64_t panelStride, float* HWY_RESTRICT c, int64_t ldc, TileRule rule) {
    const D d;
    const size_t lanes = hn::Lanes(d);
    const int64_t width = 2 * static_cast<int64_t>(lanes);
    V lo[kRows][kPanels], hi[kRows][kPanels];
#pragma GCC unroll 16
    for (int64_t r = 0; r < kRows; ++r)
#pragma GCC unroll 16
        for (int64_t q = 0; q < kPanels; ++q) lo[r][q] = hi[r][q] = hn::Zero(d);
    for (int64_t p = 0; p < depth; ++p, v += width) {
#pragma GCC unroll 16
        for (int64_t q = 0; q < kPanels; ++q) {
            const V v0 = hn::LoadU(d, v + q * panelStride);
            const V v1 = hn::LoadU(d, v + q * panelStride + lanes);
#pragma GCC unroll 16
            for (int64_t r = 0; r < kRows; ++r) {
                const V x = hn::Set(d, a[r * lda + p]);
                lo[r][q] = hn::MulAdd(x, v0, lo[r][q]);
                hi[r][q] = hn::MulAdd(x, v1, hi[r][q]);
            }
        }
    }
#pragma GCC unroll 16
    for (int64_t r = 0; r < kRows; ++r)
#pragma GCC unroll 16
        for (int64_t q = 0; q < kPanels; ++q) StoreSums(lo[r][q], hi[r][q], c + r * ldc + q * width, rule);
}

template <int64_t kRows>
void FewRowsPanels(const float* a, int64_t lda, const PackedMatrix& b, float* c, int64_t ldc, int64_t panelFirst,
                   int64_t panelLast, const TileRule& rule) {
    constexpr int64_t kPanels = fewRowPanels<kRows>();
    const int64_t width = b.panelWidth(), depth = b.depth(), n = b.columns();
    const int64_t stride = width * depth;
    // Panels of full width; a narrow last one goes through a scratch row.
    const int64_t fullLast = std::min(panelLast, n / width);
    int64_t jr = panelFirst;
    for (; jr + kPanels <= fullLast; jr += kPanels)
        FewRowsTile<kRows, kPanels>(depth, a, lda, b.panel(jr), stride, c + jr * width, ldc, rule);
    for (; jr < fullLast; ++jr) FewRowsTile<kRows, 1>(depth, a, lda, b.panel(jr), stride, c + jr * width, ldc, rule);
    if (jr == panelLast) return;
    const int64_t columns = n - jr * width;
    HWY_ALIGN float scratch[fewRows * 2 * hn::MaxLanes(D())];
    for (int64_t r = 0; r < kRows; ++r)
        if (rule.keep != 0.0f)
            std::memcpy(scratch + r * width, c + r * ldc + jr * width, static_cast<size_t>(columns) * sizeof(float));
    FewRowsTile<kRows, 1>(depth, a, lda, b.panel(jr), stride, scratch, width, rule);
    for (int64_t r = 0; r < kRows; ++r)
        std::memcpy(c + r * ldc + jr * width, scratch + r * width, static_cast<size_t>(columns) * sizeof(float));
}

// Rows [0, rows), rows < fewRows, x panels [panelFirst, panelLast) of
// C = alpha * A * B + beta * C, A read in place, B packed as the right
// operand; the epilogue runs on the finished columns.
void FewRowsBlock(int64_t rows, const float* a, int64_t lda, const PackedMatrix* packed, float* c, int64_t ldc,
                  int64_t panelFirst, int64_t panelLast, float alpha, float beta, const ProductEpilogue* epilogue) {
    const PackedMatrix& b = *packed;
    const TileRule rule{alpha, beta};
    switch (rows) {
        case 1: FewRowsPanels<1>(a, lda, b, c, ldc, panelFirst, panelLast, rule); break;
        case 2: FewRowsPanels<2>(a, lda, b, c, ldc, panelFirst, panelLast, rule); break;
        default: FewRowsPanels<3>(a, lda, b, c, ldc, panelFirst, panelLast, rule); break;
    }
    const int64_t firstColumn = panelFirst * b.panelWidth(),
                  lastColumn = std::min(b.columns(), panelLast * b.panelWidth());
    applyProductEpilogue(*epilogue, rows, lastColumn - firstColumn, firstColumn, c + firstColumn, ldc);
}

int64_t FewRows() { return fewRows; }

// kRows rows of A (row stride lda, read in place) against kPanels panels
// (panelStride apart) over `depth` steps, the sums starting at `start` (a
// value per column of the panels) or at 0, written transposed: the sum of
// row r and column j goes to y[j * kRows + r].
template <int64_t kRows, int64_t kPanels>
HWY_NOINLINE void TransposedTile(int64_t depth, const float* HWY_RESTRICT a, int64_t lda, const float* HWY_RESTRICT v,
                                 int64_t panelStride, const float* HWY_RESTRICT start, float* HWY_RESTRICT y) {
    const D d;
    const size_t lanes = hn::Lanes(d);
    const int64_t width = 2 * static_cast<int64_t>(lanes);
    V sums[kRows][2 * kPanels];
#pragma GCC unroll 16
    for (int64_t i = 0; i < 2 * kPanels; ++i) {
        const V first = start ? hn::LoadU(d, start + i * static_cast<int64_t>(lanes)) : hn::Zero(d);
#pragma GCC unroll 16
        for (int64_t r = 0; r < kRows; ++r) sums[r][i] = first;
    }
    for (int64_t p = 0; p < depth; ++p, v += width) {
        V x[kRows];
#pragma GCC unroll 16
        for (int64_t r = 0; r < kRows; ++r) x[r] = hn::Set(d, a[r * lda + p]);
#pragma GCC unroll 16
        for (int64_t q = 0; q < kPanels; ++q) {
            const V v0 = hn::LoadU(d, v + q * panelStride);
            const V v1 = hn::LoadU(d, v + q * panelStride + lanes);
#pragma GCC unroll 16
            for (int64_t r = 0; r < kRows; ++r) {
                sums[r][2 * q] = hn::MulAdd(x[r], v0, sums[r][2 * q]);
                sums[r][2 * q + 1] = hn::MulAdd(x[r], v1, sums[r][2 * q + 1]);
            }
        }
    }
#pragma GCC unroll 16
    for (int64_t i = 0; i < 2 * kPanels; ++i) {
        float* out = y + i * static_cast<int64_t>(lanes) * kRows;
        if constexpr (kRows == 1)
            hn::StoreU(sums[0][i], d, out);
        else if constexpr (kRows == 2)
            hn::StoreInterleaved2(sums[0][i], sums[1][i], d, out);
        else if constexpr (kRows == 3)
            hn::StoreInterleaved3(sums[0][i], sums[1][i], sums[2][i], d, out);
        else
            hn::StoreInterleaved4(sums[0][i], sums[1][i], sums[2][i], sums[3][i], d, out);
    }
}

template <int64_t kRows>
void TransposedPanels(const float* a, int64_t lda, const PackedMatrix& b, int64_t depthFirst, int64_t depth,
                      const float* bias, float* y, int64_t panelFirst, int64_t panelLast) {
    constexpr int64_t kPanels = fewRowPanels<kRows>();
    const int64_t width = b.panelWidth(), n = b.columns(), stride = width * b.depth();
    const auto panelAt = [&](int64_t jr) { return b.panel(jr) + depthFirst * width; };
    const auto startAt = [&](int64_t jr) { return bias ? bias + jr * width : nullptr; };
    const int64_t fullLast = std::min(panelLast, n / width);
    int64_t jr = panelFirst;
    for (; jr + kPanels <= fullLast; jr += kPanels)
        TransposedTile<kRows, kPanels>(depth, a, lda, panelAt(jr), stride, startAt(jr), y + jr * width * kRows);
    if constexpr (kPanels > 2)
        for (; jr + 2 <= fullLast; jr += 2)
            TransposedTile<kRows, 2>(depth, a, lda, panelAt(jr), stride, startAt(jr), y + jr * width * kRows);
    for (; jr < fullLast; ++jr)
        TransposedTile<kRows, 1>(depth, a, lda, panelAt(jr), stride, startAt(jr), y + jr * width * kRows);
    if (jr == panelLast) return;
    // A narrow last panel: its columns' bias and sums through scratch.
    const int64_t columns = n - jr * width;
    HWY_ALIGN float start[2 * hn::MaxLanes(D())];
    HWY_ALIGN float sums[fewTransposedRows * 2 * hn::MaxLanes(D())];
    if (bias) {
        std::copy_n(bias + jr * width, columns, start);
        std::fill(start + columns, start + width, 0.0f);
    }
    TransposedTile<kRows, 1>(depth, a, lda, panelAt(jr), stride, bias ? start : nullptr, sums);
    std::copy_n(sums, columns * kRows, y + jr * width * kRows);
}

// Panels [panelFirst, panelLast) of packedFewRowsTransposed.
void TransposedBlock(int64_t rows, const float* a, int64_t lda, const PackedMatrix* packed, int64_t depthFirst,
                     int64_t depth, const float* bias, float* y, int64_t panelFirst, int64_t panelLast) {
    const PackedMatrix& b = *packed;
    switch (rows) {
        case 1: TransposedPanels<1>(a, lda, b, depthFirst, depth, bias, y, panelFirst, panelLast); break;
        case 2: TransposedPanels<2>(a, lda, b, depthFirst, depth, bias, y, panelFirst, panelLast); break;
        case 3: TransposedPanels<3>(a, lda, b, depthFirst, depth, bias, y, panelFirst, panelLast); break;
        default: TransposedPanels<4>(a, lda, b, depthFirst, depth, bias, y, panelFirst, panelLast); break;
    }
}

// Interleaves rows [0, rows) x steps [0, depth) of a (row stride lda) into
// tiles of tileRows rows, each step's values contiguous (tile of row t at
// out + t * depth; the rows a last tile lacks are left alone: tiles of
// fewer rows never read them). Rows of A a page apart would
// otherwise contend for the same first-level cache sets.
void PackRows(const float* a, int64_t lda, int64_t rows, int64_t depth, float* out) {
    for (int64_t t = 0; t < rows; t += tileRows) {
        const int64_t count = std::min(tileRows, rows - t);
        float* tile = out + t * depth;
        int64_t p = 0;
#if HWY_TARGET != HWY_SCALAR
        // Four rows by four steps at a time, turned around in registers.
        const hn::Full128<float> d4;
        const int64_t quads = count / 4 * 4;
        for (; p + 4 <= depth; p += 4) {
            float* step = tile + p * tileRows;
            for (int64_t r = 0; r < quads; r += 4) {
                const float* row = a + (t + r) * lda + p;
                const auto r0 = hn::LoadU(d4, row), r1 = hn::LoadU(d4, row + lda);
                const auto r2 = hn::LoadU(d4, row + 2 * lda), r3 = hn::LoadU(d4, row + 3 * lda);
                const auto lo01 = hn::InterleaveLower(d4, r0, r1), lo23 = hn::InterleaveLower(d4, r2, r3);
                const auto hi01 = hn::InterleaveUpper(d4, r0, r1), hi23 = hn::InterleaveUpper(d4, r2, r3);
                hn::StoreU(hn::ConcatLowerLower(d4, lo23, lo01), d4, step + r);
                hn::StoreU(hn::ConcatUpperUpper(d4, lo23, lo01), d4, step + tileRows + r);
                hn::StoreU(hn::ConcatLowerLower(d4, hi23, hi01), d4, step + 2 * tileRows + r);
                hn::StoreU(hn::ConcatUpperUpper(d4, hi23, hi01), d4, step + 3 * tileRows + r);
            }
            for (int64_t r = quads; r < count; ++r)
                for (int64_t q = 0; q < 4; ++q) step[q * tileRows + r] = a[(t + r) * lda + p + q];
        }
#endif
        for (; p < depth; ++p) {
            float* step = tile + p * tileRows;
            for (int64_t r = 0; r < count; ++r) step[r] = a[(t + r) * lda + p];
        }
    }
}

// Rows [0, rows) (in tiles from PackRows over the whole depth) x panels
// [panelFirst, panelLast) of C = alpha * A * B + beta * C, B packed as the
// right operand. The next panel is asked for while one is in use, and the
// epilogue runs on each finished block of columns.
void RightBlock(const float* rowTiles, int64_t rows, const PackedMatrix* packed, float* c, int64_t ldc,
                int64_t panelFirst, int64_t panelLast, float alpha, float beta, const ProductEpilogue* epilogue) {
    const PackedMatrix& b = *packed;
    const int64_t width = b.panelWidth(), depth = b.depth(), n = b.columns();
    const int64_t blockPanels = std::max<int64_t>(1, columnBlock / width);
    const int64_t blockRows = rowBlockTiles * tileRows;
    for (int64_t ib = 0; ib < rows; ib += blockRows) {
        const int64_t ibEnd = std::min(rows, ib + blockRows);
        const int64_t tiles = (ibEnd - ib + tileRows - 1) / tileRows;
        // A block of columns at a time over the whole depth, so its rows of C
        // stay in the second cache level from the first block of depth to the
        // last instead of going out to the shared cache and back between them.
        for (int64_t jb = panelFirst; jb < panelLast; jb += blockPanels) {
            const int64_t jbEnd = std::min(panelLast, jb + blockPanels);
            for (int64_t pc = 0; pc < depth; pc += rightDepthBlock) {
                const int64_t kc = std::min(rightDepthBlock, depth - pc);
                TileRule rule{alpha, pc == 0 ? beta : 1.0f};
                for (int64_t jr = jb; jr < jbEnd; ++jr) {
                    const float* panel = b.panel(jr) + pc * width;
                    const int64_t columns = std::min(width, n - jr * width);
                    // What the next panel's tiles read first: the next panel at
                    // this depth, the block's first at the next, or the next
                    // block's first from the top.
                    const float* next = jr + 1 < jbEnd      ? b.panel(jr + 1) + pc * width
                                        : pc + kc < depth   ? b.panel(jb) + (pc + kc) * width
                                        : jbEnd < panelLast ? b.panel(jbEnd)
                                                            : nullptr;
                    const int64_t nextLines = kc * width * int64_t(sizeof(float)) / 64;
                    const int64_t linesPerTile = (nextLines + tiles - 1) / tiles;
                    int64_t prefetched = 0;
                    for (int64_t ir = ib; ir < ibEnd; ir += tileRows) {
                        const int64_t count = std::min(tileRows, ibEnd - ir);
                        rule.ahead = next ? reinterpret_cast<const char*>(next) + prefetched * 64 : nullptr;
                        rule.aheadLines = next ? std::min(linesPerTile, nextLines - prefetched) : 0;
                        prefetched += rule.aheadLines;
                        AnyTile(count, columns, kc, rowTiles + ir * depth + pc * tileRows, panel, width,
                                c + ir * ldc + jr * width, ldc, rule);
                    }
                }
            }
            const int64_t firstColumn = jb * width, lastColumn = std::min(n, jbEnd * width);
            applyProductEpilogue(epilogue->fromRow(ib), ibEnd - ib, lastColumn - firstColumn, firstColumn,
                                 c + ib * ldc + firstColumn, ldc);
        }
    }
}

// Copies `rows` x `columns` of a matrix (row stride `stride`) into tile-wide
// column panels, each `rows` deep and contiguous, zeros past the last column.
void CopyColumnPanels(const float* from, int64_t stride, int64_t rows, int64_t columns, float* to) {
    const D d;
    const size_t lanes = hn::Lanes(d);
    const int64_t width = TileColumns(), full = columns / width;
    for (int64_t p = 0; p < rows; ++p) {
        const float* line = from + p * stride;
        float* at = to + p * width;
        for (int64_t q = 0; q < full; ++q, at += rows * width) {
            hn::StoreU(hn::LoadU(d, line + q * width), d, at);
            hn::StoreU(hn::LoadU(d, line + q * width + lanes), d, at + lanes);
        }
        if (full * width < columns) {
            const int64_t count = columns - full * width;
            std::memcpy(at, line + full * width, static_cast<size_t>(count) * sizeof(float));
            std::fill(at + count, at + width, 0.0f);
        }
    }
}

// Row panels [panelFirst, panelLast) of C = A * B (+ rowBias), A packed as the
// left operand, a block of B's columns at a time: each depth block of it is
// read in place (b, ldb) or made by `source` (its columns from
// `columnFirst` on), then copied into tile-wide column panels, each
// contiguous along the depth (zeros past the last column), so the tiles read
// it in order instead of a line from each of its rows (rows that a long
// signal's or a large image's positions set far apart, on the same few cache
// sets). The bias is added to each finished block. The filters stream from memory in
// a model, so the next panel's block is asked for while one runs.
void LeftBlock(const PackedMatrix* packed, int64_t n, const float* b, int64_t ldb, const ColumnSource* source,
               int64_t columnFirst, float* c, int64_t ldc, int64_t panelFirst, int64_t panelLast,
               const float* rowBias) {
    const PackedMatrix& a = *packed;
    const int64_t depth = a.depth(), m = a.rows(), width = TileColumns();
    const int64_t firstRow = panelFirst * tileRows, lastRow = std::min(m, panelLast * tileRows);
    // Made columns come in narrower blocks: the made rows and their panels
    // both stay in the second cache level.
    const int64_t columnBlock = source ? leftMadeColumnBlock : leftColumnBlock;
    const auto blockFloats = static_cast<size_t>(std::min(leftDepthBlock, depth) * columnBlock);
    thread_local std::vector<float> panels, madeRows;
    if (panels.size() < blockFloats) panels.resize(blockFloats);
    if (source && madeRows.size() < blockFloats) madeRows.resize(blockFloats);
    for (int64_t jc = 0; jc < n; jc += columnBlock) {
        const int64_t nc = std::min(columnBlock, n - jc);
        const int64_t tiles = (nc + width - 1) / width;
        for (int64_t pc = 0; pc < depth; pc += leftDepthBlock) {
            const int64_t kc = std::min(leftDepthBlock, depth - pc);
            TileRule rule{1.0f, pc == 0 ? 0.0f : 1.0f};
            if (source) {
                source->make(source->context, pc, kc, columnFirst + jc, nc, madeRows.data(), nc);
                CopyColumnPanels(madeRows.data(), nc, kc, nc, panels.data());
            } else {
                CopyColumnPanels(b + pc * ldb + jc, ldb, kc, nc, panels.data());
            }
            // Each of a panel's tiles asks for a share of the next panel's block.
            const int64_t nextLines = kc * tileRows * int64_t(sizeof(float)) / 64;
            const int64_t linesPerTile = (nextLines + tiles - 1) / tiles;
            for (int64_t t = panelFirst; t < panelLast; ++t) {
                const float* panel = a.panel(t) + pc * tileRows;
                const int64_t rows = std::min(tileRows, m - t * tileRows);
                float* cRows = c + t * tileRows * ldc + jc;
                const char* next =
                    t + 1 < panelLast ? reinterpret_cast<const char*>(a.panel(t + 1) + pc * tileRows) : nullptr;
                int64_t prefetched = 0;
                for (int64_t q = 0; q < tiles; ++q) {
                    rule.ahead = next ? next + prefetched * 64 : nullptr;
                    rule.aheadLines = next ? std::min(linesPerTile, nextLines - prefetched) : 0;
                    prefetched += rule.aheadLines;
                    AnyTile(rows, std::min(width, nc - q * width), kc, panel, panels.data() + q * kc * width, width,
                            cRows + q * width, ldc, rule);
                }
            }
        }
        if (!rowBias) continue;
        for (int64_t row = firstRow; row < lastRow; ++row) {
            const float bias = rowBias[row];
            float* line = c + row * ldc + jc;
            for (int64_t j = 0; j < nc; ++j) line[j] += bias;
        }
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace onnxgraph
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "Platform/ONNX/Detail/Kernel.h"
#include "Platform/ONNX/Detail/ThreadBudget.h"
#include "Platform/ONNX/Detail/TransposeTiles.h"

#include <cstdlib>
#include <sys/mman.h>

namespace onnxgraph {

HWY_EXPORT(TileColumns);
HWY_EXPORT(TileRows);
HWY_EXPORT(BlockRows);
HWY_EXPORT(PackRows);
HWY_EXPORT(RightBlock);
HWY_EXPORT(LeftBlock);
HWY_EXPORT(FewRowsBlock);
HWY_EXPORT(FewRows);
HWY_EXPORT(TransposedBlock);

namespace {

// Packs from this size up are mapped pages of their own.
constexpr size_t mappedPackBytes = size_t(2) << 20;

// Bytes of panels one thread packs at least.
constexpr size_t packingGrainBytes = size_t(1) << 20;

// Multiply-adds below which a block is not worth a hand-off.
constexpr int64_t smallestBlockWork = int64_t(1) << 18;

// Columns of a left-hand product a thread takes at least: two of the
// kernel's column blocks, a multiple of every target's tile width, so only
// the product's last stretch has a partial tile.
constexpr int64_t leftStretchColumns = 1024;

int64_t divideRoundingUp(int64_t value, int64_t by) { return (value + by - 1) / by; }

// The fewest panels a thread takes of a block of rows: one, unless a panel
// is too little work for a hand-off. A thread reads the whole block of rows
// for each run of panels it takes, but the split's first runs are wide (a
// share of all the panels), so most of the work is read in wide runs and
// only the last, narrow ones even out the threads' ends.
int64_t panelsWorthAHandOff(int64_t blockRows, int64_t k, int64_t width) {
    return std::max<int64_t>(1, smallestBlockWork / std::max<int64_t>(1, blockRows * k * width));
}

// The second stage of a split product hands out panels, and a panel of a
// deep product is much work: on 8 threads the 32 panels of a 4096-deep
// product are 4 a thread, so the threads would end up to a whole panel apart.
// Each panel is then cut across into parts of its block's rows, and the
// stage hands out (panel, part) items, panel by panel: its first, large
// pieces still take whole panels, its last ones a part of one. Every element
// is summed over the same tiles in the same order however its panel is cut.
struct PanelParts {
    int64_t parts = 1;     // parts of the block's rows per panel
    int64_t partRows = 0;  // rows of a part (whole tiles); the last may have fewer

    // Items of the stage: each thread takes about this many, so the last ones
    // are a small share of its work.
    static constexpr int64_t itemsPerThread = 16;
    // The fewest tiles of rows a part has: each part reads its panel again.
    static constexpr int64_t leastPartTiles = 2;

    // Panels are cut only when a panel is at least a hand-off's worth of work
    // (a grain of one panel), so the stage's grain, counted in items, stays
    // the panel grain: its last pieces are single parts.
    PanelParts(int64_t rows, int64_t tileRows, int64_t panels, int64_t panelGrain, int64_t threads) {
        const int64_t rowTiles = divideRoundingUp(rows, tileRows);
        const int64_t most = std::max<int64_t>(1, rowTiles / leastPartTiles);
        const int64_t wanted = panelGrain > 1 ? 1 : divideRoundingUp(itemsPerThread * threads, panels);
        const int64_t partTiles = divideRoundingUp(rowTiles, std::clamp<int64_t>(wanted, 1, most));
        parts = divideRoundingUp(rowTiles, partTiles);
        partRows = partTiles * tileRows;
    }

    int64_t items(int64_t panels) const { return panels * parts; }

    // Calls run(panelFirst, panelLast, firstRow, rowCount) for items
    // [first, last) of a block of `rows` rows: whole panels together, parts
    // of one panel together.
    template <class Run>
    void forEach(int64_t first, int64_t last, int64_t rows, Run&& run) const {
        while (first < last) {
            const int64_t panel = first / parts, part = first % parts;
            if (part == 0 && last - first >= parts) {
                run(panel, last / parts, int64_t(0), rows);
                first = last / parts * parts;
                continue;
            }
            const int64_t partEnd = std::min(parts, part + (last - first));
            const int64_t firstRow = part * partRows;
            run(panel, panel + 1, firstRow, std::min(rows, partEnd * partRows) - firstRow);
            first = panel * parts + partEnd;
        }
    }
};

// Copies tiles [first, last) of the `rows` rows of A from row `firstRow` on
// into `tiles`, as the first stage of a split product; with `source`, the
// rows are made on the thread that copies them.
auto packTiles(const float* a, int64_t lda, int64_t firstRow, int64_t rows, int64_t k, float* tiles,
               const RowSource* source) {
    return [=](int64_t first, int64_t last) {
        const int64_t tileRows = HWY_DYNAMIC_DISPATCH(TileRows)();
        const int64_t from = first * tileRows, count = std::min(rows, last * tileRows) - from;
        if (!source) {
            HWY_DYNAMIC_DISPATCH(PackRows)(a + (firstRow + from) * lda, lda, count, k, tiles + from * k);
            return;
        }
        thread_local std::vector<float> made;
        if (made.size() < static_cast<size_t>(count * k)) made.resize(static_cast<size_t>(count * k));
        source->make(source->context, firstRow + from, count, made.data());
        HWY_DYNAMIC_DISPATCH(PackRows)(made.data(), k, count, k, tiles + from * k);
    };
}

// All m rows of A made by `source` (row stride k), in a buffer of the calling
// thread's that lasts until its next call: for a product of a few rows, which
// reads A in place.
const float* madeRows(const RowSource& source, int64_t m, int64_t k) {
    thread_local std::vector<float> made;
    if (made.size() < static_cast<size_t>(m * k)) made.resize(static_cast<size_t>(m * k));
    float* out = made.data();
    parallelRange(
        m, std::max<int64_t>(1, smallestBlockWork / std::max<int64_t>(1, 4 * k)),
        [&](int64_t first, int64_t last) { source.make(source.context, first, last - first, out + first * k); });
    return out;
}

}  // namespace

void PackedMatrix::Free::operator()(float* p) const {
    if (borrowed) return;
    if (mappedBytes)
        munmap(p, mappedBytes);
    else
        std::free(p);
}

namespace {

// One panel of `valid` (at most `width`) lines across by `depth` steps:
// element (p, i) read at from[p * depthStride + i * acrossStride] goes to
// out[p * width + i]; the lines a narrow last panel lacks are zeros.
void packPanel(const float* from, int64_t depthStride, int64_t acrossStride, int64_t depth, int64_t valid,
               int64_t width, float* out) {
    if (acrossStride == 1)
        for (int64_t p = 0; p < depth; ++p)
            std::memcpy(out + p * width, from + p * depthStride, static_cast<size_t>(valid) * sizeof(float));
    else if (depthStride == 1)
        transposeTiles(from, acrossStride, out, width, depth, valid, sizeof(float));
    else
        for (int64_t p = 0; p < depth; ++p)
            for (int64_t i = 0; i < valid; ++i) out[p * width + i] = from[p * depthStride + i * acrossStride];
    if (valid < width)
        for (int64_t p = 0; p < depth; ++p) std::fill(out + p * width + valid, out + (p + 1) * width, 0.0f);
}

}  // namespace

std::shared_ptr<const PackedMatrix> PackedMatrix::pack(Side side, const float* data, int64_t rows, int64_t columns,
                                                       bool transposed) {
    auto packed = std::make_shared<PackedMatrix>();
    packed->side_ = side;
    packed->rows_ = rows;
    packed->columns_ = columns;
    packed->transposed_ = transposed;
    const int64_t width = side == Side::right ? HWY_DYNAMIC_DISPATCH(TileColumns)() : HWY_DYNAMIC_DISPATCH(TileRows)();
    packed->panelWidth_ = width;
    // The packed matrix's own rows x columns: along the panels, then the depth.
    const int64_t across = side == Side::right ? columns : rows, depth = packed->depth();
    const int64_t panels = divideRoundingUp(across, width);
    const size_t bytes = static_cast<size_t>(std::max<int64_t>(1, panels * width * depth)) * sizeof(float);
    packed->bytes_ = (bytes + 63) / 64 * 64;
    // Large packs, which live as long as the graph, take pages of their own
    // (huge ones where the system offers them: few page faults while packing)
    // that go back to the system as soon as the graph is released.
    if (packed->bytes_ >= mappedPackBytes) {
        void* pages = mmap(nullptr, packed->bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) throw std::bad_alloc();
        madvise(pages, packed->bytes_, MADV_HUGEPAGE);
        packed->storage_ = std::unique_ptr<float[], Free>(static_cast<float*>(pages), Free{packed->bytes_});
    } else {
        packed->storage_ =
            std::unique_ptr<float[], Free>(static_cast<float*>(std::aligned_alloc(64, packed->bytes_)), Free{0});
        if (!packed->storage_) throw std::bad_alloc();
    }
    // Element (i along the panels, p along the depth) of the source: along
    // a row of it or down a column. Large matrices pack on the pool's threads
    // (it is load time: no run's budget applies).
    const bool acrossIsRow = (side == Side::left) != transposed;
    const int64_t stride = transposed ? rows : columns;
    const int64_t depthStride = acrossIsRow ? 1 : stride, acrossStride = acrossIsRow ? stride : 1;
    float* storage = packed->storage_.get();
    const auto packPanels = [&](size_t firstPanel, size_t lastPanel) {
        for (auto panel = static_cast<int64_t>(firstPanel); panel < static_cast<int64_t>(lastPanel); ++panel) {
            const int64_t first = panel * width;
            packPanel(data + first * acrossStride, depthStride, acrossStride, depth, std::min(width, across - first),
                      width, storage + panel * width * depth);
        }
    };
    const auto panelBytes = static_cast<size_t>(width * depth) * sizeof(float);
    platform::parallelFor(size_t(0), static_cast<size_t>(panels), std::max<size_t>(1, packingGrainBytes / panelBytes),
                          packPanels);
    return packed;
}

int64_t PackedMatrix::rightPackedFloats(int64_t k, int64_t n) {
    const int64_t width = HWY_DYNAMIC_DISPATCH(TileColumns)();
    return std::max<int64_t>(1, divideRoundingUp(n, width) * width * k);
}

PackedMatrix PackedMatrix::packRightInto(const float* data, int64_t k, int64_t n, int64_t rowStride,
                                         int64_t columnStride, float* storage) {
    PackedMatrix packed;
    packed.rows_ = k;
    packed.columns_ = n;
    const int64_t width = HWY_DYNAMIC_DISPATCH(TileColumns)();
    packed.panelWidth_ = width;
    packed.bytes_ = static_cast<size_t>(rightPackedFloats(k, n)) * sizeof(float);
    packed.storage_ = std::unique_ptr<float[], Free>(storage, Free{0, true});
    for (int64_t first = 0; first < n; first += width)
        packPanel(data + first * columnStride, rowStride, columnStride, k, std::min(width, n - first), width,
                  storage + first * k);
    return packed;
}

void PackedMatrix::unpack(float* out) const {
    const int64_t across = side_ == Side::right ? columns_ : rows_, depth = this->depth();
    const bool acrossIsRow = (side_ == Side::left) != transposed_;
    const int64_t stride = transposed_ ? rows_ : columns_;
    for (int64_t index = 0; index < across; ++index) {
        const float* panelData = panel(index / panelWidth_) + index % panelWidth_;
        for (int64_t p = 0; p < depth; ++p)
            (acrossIsRow ? out[index * stride + p] : out[p * stride + index]) = panelData[p * panelWidth_];
    }
}

void packedProduct(int64_t m, const float* a, int64_t lda, const PackedMatrix& b, float* c, int64_t ldc,
                   const ProductEpilogue& epilogue, float alpha, float beta, const RowSource* source) {
    const int64_t n = b.columns(), k = b.rows();
    if (m <= 0 || n <= 0) return;
    if (k == 0) {
        for (int64_t row = 0; row < m; ++row) {
            float* line = c + row * ldc;
            for (int64_t j = 0; j < n; ++j) line[j] = beta == 0.0f ? 0.0f : beta * line[j];
        }
        applyProductEpilogue(epilogue, m, n, 0, c, ldc);
        return;
    }
    const int64_t width = b.panelWidth(), panels = divideRoundingUp(n, width);
    const int64_t budget = static_cast<int64_t>(threadBudget());
    const int64_t tileRows = HWY_DYNAMIC_DISPATCH(TileRows)(), blockRows = HWY_DYNAMIC_DISPATCH(BlockRows)();
    const int64_t rowTiles = divideRoundingUp(m, tileRows);
    const bool fewRows = m < HWY_DYNAMIC_DISPATCH(FewRows)();
    const bool alone = budget <= 1 || m * n * k < 2 * smallestBlockWork;
    const bool byRows = !alone && panels < 2 * budget && rowTiles > panels;
    // Made rows go into tiles a block of rows at a time as they are copied;
    // a few rows are read where they lie, so they are made first.
    if (source && fewRows) {
        a = madeRows(*source, m, k);
        lda = k;
        source = nullptr;
    }
    if (fewRows) {
        const auto fewRowsBlock = HWY_DYNAMIC_DISPATCH(FewRowsBlock);
        const int64_t grain = std::max<int64_t>(1, smallestBlockWork / std::max<int64_t>(1, m * k * width));
        parallelRange(panels, grain, [&](int64_t first, int64_t last) {
            fewRowsBlock(m, a, lda, &b, c, ldc, first, last, alpha, beta, &epilogue);
        });
        return;
    }
    const auto block = HWY_DYNAMIC_DISPATCH(RightBlock);
    // Narrow products of many rows: each thread takes blocks of rows, copies
    // them into tiles of its own and runs them against every panel.
    if (byRows) {
        const int64_t grain = std::max<int64_t>(1, smallestBlockWork / std::max<int64_t>(1, n * k * tileRows));
        parallelRange(rowTiles, grain, [&](int64_t first, int64_t last) {
            thread_local std::vector<float> own;
            for (int64_t row = first * tileRows, end = std::min(m, last * tileRows); row < end; row += blockRows) {
                const int64_t rows = std::min(blockRows, end - row);
                if (own.size() < static_cast<size_t>(blockRows * k)) own.resize(static_cast<size_t>(blockRows * k));
                packTiles(a, lda, row, rows, k, own.data(), source)(0, divideRoundingUp(rows, tileRows));
                const ProductEpilogue rowsEpilogue = epilogue.fromRow(row);
                block(own.data(), rows, &b, c + row * ldc, ldc, 0, panels, alpha, beta, &rowsEpilogue);
            }
        });
        return;
    }
    // Otherwise each block of rows is copied into tiles once (by all threads
    // together) and the threads share out its panels.
    thread_local std::vector<float> shared;
    const int64_t sharedRows = std::min(blockRows, rowTiles * tileRows);
    if (shared.size() < static_cast<size_t>(sharedRows * k)) shared.resize(static_cast<size_t>(sharedRows * k));
    float* const tiles = shared.data();  // the caller's: other threads see their own `shared`
    const int64_t panelGrain = panelsWorthAHandOff(blockRows, k, width);
    for (int64_t row = 0; row < m; row += blockRows) {
        const int64_t rows = std::min(blockRows, m - row);
        const auto packBlock = packTiles(a, lda, row, rows, k, tiles, source);
        if (alone) {
            const ProductEpilogue rowsEpilogue = epilogue.fromRow(row);
            packBlock(0, divideRoundingUp(rows, tileRows));
            block(tiles, rows, &b, c + row * ldc, ldc, 0, panels, alpha, beta, &rowsEpilogue);
            continue;
        }
        const PanelParts parts(rows, tileRows, panels, panelGrain, budget);
        parallelStages(divideRoundingUp(rows, tileRows), 1, packBlock, parts.items(panels), panelGrain,
                       [&](int64_t first, int64_t last) {
                           parts.forEach(first, last, rows, [&](int64_t from, int64_t to, int64_t top, int64_t count) {
                               const ProductEpilogue partEpilogue = epilogue.fromRow(row + top);
                               block(tiles + top * k, count, &b, c + (row + top) * ldc, ldc, from, to, alpha, beta,
                                     &partEpilogue);
                           });
                       });
    }
}

void packedFewRowsTransposed(int64_t m, const float* a, int64_t lda, const PackedMatrix& b, int64_t depthFirst,
                             int64_t depth, const float* bias, float* y) {
    const int64_t n = b.columns(), width = b.panelWidth();
    if (m < 1 || m > fewTransposedRows || b.side() != PackedMatrix::Side::right || depthFirst < 0 || depth < 0 ||
        depthFirst + depth > b.rows())
        kernelFailure("a transposed product of " + std::to_string(m) + " rows over depth steps from " +
                      std::to_string(depthFirst) + " to " + std::to_string(depthFirst + depth) + " does not fit");
    const auto block = HWY_DYNAMIC_DISPATCH(TransposedBlock);
    const int64_t grain = std::max<int64_t>(1, smallestBlockWork / std::max<int64_t>(1, m * depth * width));
    parallelRange(divideRoundingUp(n, width), grain,
                  [&](int64_t first, int64_t last) { block(m, a, lda, &b, depthFirst, depth, bias, y, first, last); });
}

void packedSharedInputProducts(int64_t m, const float* a, int64_t lda, const SharedInputProduct* products, size_t count,
                               const RowSource* source) {
    if (count == 0 || m <= 0) return;
    const int64_t k = products[0].weights->rows();
    std::vector<int64_t> firstPanels(count + 1, 0);  // each product's panels in one numbering
    for (size_t i = 0; i < count; ++i) {
        const PackedMatrix& b = *products[i].weights;
        if (b.rows() != k || b.side() != PackedMatrix::Side::right)
            kernelFailure("products sharing an input need right-hand matrices of one depth");
        firstPanels[i + 1] = firstPanels[i] + divideRoundingUp(b.columns(), b.panelWidth());
    }
    const int64_t budget = static_cast<int64_t>(threadBudget());
    const int64_t width = products[0].weights->panelWidth(), panels = firstPanels[count];
    const bool alone = budget <= 1 || m * k * panels * width < 2 * smallestBlockWork;
    if (m < HWY_DYNAMIC_DISPATCH(FewRows)() || k == 0 || count == 1) {
        for (size_t i = 0; i < count; ++i)
            packedProduct(m, a, lda, *products[i].weights, products[i].c, products[i].ldc, {}, 1.0f, 0.0f, source);
        return;
    }
    const auto block = HWY_DYNAMIC_DISPATCH(RightBlock);
    const int64_t tileRows = HWY_DYNAMIC_DISPATCH(TileRows)(), blockRows = HWY_DYNAMIC_DISPATCH(BlockRows)();
    thread_local std::vector<float> shared;
    const int64_t sharedRows = std::min(blockRows, divideRoundingUp(m, tileRows) * tileRows);
    if (shared.size() < static_cast<size_t>(sharedRows * k)) shared.resize(static_cast<size_t>(sharedRows * k));
    float* const tiles = shared.data();
    const int64_t panelGrain = panelsWorthAHandOff(blockRows, k, width);
    const ProductEpilogue none;
    for (int64_t row = 0; row < m; row += blockRows) {
        const int64_t rows = std::min(blockRows, m - row);
        // Panels [first, last) of the numbering, each against its own
        // matrix, for `height` rows from row `top` of the block.
        const auto runPanels = [&](int64_t first, int64_t last, int64_t top, int64_t height) {
            for (size_t i = 0; i < count; ++i) {
                const int64_t from = std::max(first, firstPanels[i]), to = std::min(last, firstPanels[i + 1]);
                if (from >= to) continue;
                const SharedInputProduct& product = products[i];
                block(tiles + top * k, height, product.weights, product.c + (row + top) * product.ldc, product.ldc,
                      from - firstPanels[i], to - firstPanels[i], 1.0f, 0.0f, &none);
            }
        };
        const auto packBlock = packTiles(a, lda, row, rows, k, tiles, source);
        if (alone) {
            packBlock(0, divideRoundingUp(rows, tileRows));
            runPanels(0, panels, 0, rows);
            continue;
        }
        const PanelParts parts(rows, tileRows, panels, panelGrain, budget);
        parallelStages(divideRoundingUp(rows, tileRows), 1, packBlock, parts.items(panels), panelGrain,
                       [&](int64_t first, int64_t last) { parts.forEach(first, last, rows, runPanels); });
    }
}

namespace {

// packedLeftProduct over B read in place (b, ldb) or made by `source`.
void leftProduct(const PackedMatrix& a, int64_t n, const float* b, int64_t ldb, const ColumnSource* source, float* c,
                 int64_t ldc, const float* rowBias) {
    const int64_t m = a.rows(), k = a.columns();
    if (m <= 0 || n <= 0) return;
    if (k == 0) {
        for (int64_t row = 0; row < m; ++row)
            std::fill(c + row * ldc, c + row * ldc + n, rowBias ? rowBias[row] : 0.0f);
        return;
    }
    const auto block = HWY_DYNAMIC_DISPATCH(LeftBlock);
    const int64_t panels = divideRoundingUp(m, a.panelWidth());
    // Few filters over many positions (an image's first layers) leave too few
    // panels for the threads: the columns are split too, in stretches of whole
    // column blocks, each a product of its own. Every value is still the same
    // tile's over the same depth blocks.
    const int64_t stretch = std::min(n, leftStretchColumns);
    const int64_t stretches = divideRoundingUp(n, stretch);
    const int64_t grain = std::max<int64_t>(1, smallestBlockWork / std::max<int64_t>(1, stretch * k * a.panelWidth()));
    parallelRange(panels * stretches, grain, [&](int64_t first, int64_t last) {
        while (first < last) {
            const int64_t s = first / panels, panel = first % panels;
            const int64_t panelEnd = std::min(panels, panel + (last - first));
            const int64_t column = s * stretch;
            block(&a, std::min(stretch, n - column), source ? nullptr : b + column, ldb, source, column, c + column,
                  ldc, panel, panelEnd, rowBias);
            first += panelEnd - panel;
        }
    });
}

}  // namespace

void packedLeftProduct(const PackedMatrix& a, int64_t n, const float* b, int64_t ldb, float* c, int64_t ldc,
                       const float* rowBias) {
    leftProduct(a, n, b, ldb, nullptr, c, ldc, rowBias);
}

void packedLeftProductOfColumns(const PackedMatrix& a, int64_t n, const ColumnSource& source, float* c, int64_t ldc,
                                const float* rowBias) {
    leftProduct(a, n, nullptr, 0, &source, c, ldc, rowBias);
}

std::shared_ptr<const PackedMatrix> packConstantInput(const NodeInfo& info, size_t index, PackedMatrix::Side side,
                                                      bool transposed) {
    const Tensor* tensor = info.constantInput(index);
    if (!tensor || tensor->type() != ElementType::Float32 || tensor->rank() < 2) return nullptr;
    if (side == PackedMatrix::Side::right && tensor->rank() != 2) return nullptr;
    const Shape& shape = tensor->shape();
    int64_t rows = shape[0], columns = tensor->count() / std::max<int64_t>(1, shape[0]);
    if (side == PackedMatrix::Side::right && transposed) std::swap(rows, columns);
    if (rows == 0 || columns == 0) return nullptr;
    const std::string form = std::string("float panels, ") + (side == PackedMatrix::Side::right ? "right" : "left") +
                             (transposed ? ", transposed" : "");
    auto packed = info.keptForm<PackedMatrix>(
        {index}, form, [&] { return PackedMatrix::pack(side, tensor->data<float>(), rows, columns, transposed); });
    info.takeOverConstant(index);
    return packed;
}

}  // namespace onnxgraph
#endif
