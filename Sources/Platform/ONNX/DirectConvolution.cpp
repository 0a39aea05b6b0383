// Compiled once per instruction set by Highway's foreach_target; the entry
// point at the end picks the best one the processor supports.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "Platform/ONNX/DirectConvolution.cpp"
// clang-format off
#include <hwy/foreach_target.h>  // must precede highway.h
#include <hwy/highway.h>
// clang-format on

#include "Platform/ONNX/Detail/DirectConvolution.h"

#include "Platform/ONNX/Detail/BlockedConvolution.h"
#include "Platform/ONNX/Detail/WinogradConvolution.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

// Once, not per instruction set.
#ifndef ONNXGRAPH_DIRECT_CONVOLUTION_PLAN
#define ONNXGRAPH_DIRECT_CONVOLUTION_PLAN
namespace onnxgraph {
namespace {

// Vectors of positions one tile of filters sums at once.
constexpr int kMostVectors = 3;

// What every unit of one call shares: a unit is one batch item's block of
// output rows for one group of filter tiles.
struct UnitPlan : DirectOperands {
    int64_t rowsPerBlock, rowBlocks, tilesPerGroup, groups;
    int64_t planeWidth;         // output columns plus the columns the widest tap reaches past them
    int64_t extraRows;          // plane rows past a block's output rows
    int64_t planeLength;        // floats of one plane, with room for a tile's reads past its end
    int64_t slots;              // planes per channel: the phases some tap reads
    const int64_t* slotOf;      // per phase (row phase * strideWidth + column phase): its plane, or -1
    const int64_t* tapOffsets;  // per tap: its plane's start plus its row and column offsets in it
};

}  // namespace
}  // namespace onnxgraph
#endif

HWY_BEFORE_NAMESPACE();
namespace onnxgraph {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::ScalableTag<float>;
using V = hn::Vec<D>;

// Filters a register tile holds: the whole tile of the packing with 32
// vector registers, half of it (run twice) with 16.
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
constexpr int kTileRows = 8;
#else
constexpr int kTileRows = 4;
#endif
// Filter bytes a unit keeps in the second cache level beside its planes.
constexpr int64_t kCachedFilterBytes = int64_t(768) << 10;
static_assert(DirectFilters::tileFilters % kTileRows == 0);

// Where each vector of a chunk's sums goes in the output: lanes [0, firstEnd)
// at `first` (relative to the filter's output) and lanes [secondBegin,
// secondEnd) of the next row at `second`, lane p at offset + p. Other lanes
// fall on the plane's columns past the output's, or past the chunk.
struct VectorTarget {
    int64_t first, second;
    size_t firstEnd, secondBegin, secondEnd;
};

// How a tile's sums are stored: straight into the output with the shift, a
// residual and the Relu (`targets` per vector), or, without targets, as they
// are into `out` (rows ldo apart) for the caller to store.
struct TileStore {
    const VectorTarget* targets;
    float* y;               // the tile's first filter's output, filters outSize apart
    const float* residual;  // likewise, or null
    const float* shifts;    // the tile's first filter's shift
    int64_t outSize, validRows;
    bool relu;
};

HWY_INLINE void StoreVector(V sum, const VectorTarget& t, float* HWY_RESTRICT y, const float* HWY_RESTRICT residual,
                            V shift, bool relu) {
    const D d;
    const auto store = [&](int64_t offset, hn::Mask<D> m) {
        V v = hn::Add(sum, shift);
        if (residual) v = hn::Add(v, hn::MaskedLoad(m, d, residual + offset));
        if (relu) v = hn::Max(v, hn::Zero(d));
        hn::BlendedStore(v, m, d, y + offset);
    };
    if (t.firstEnd > 0) store(t.first, hn::FirstN(d, t.firstEnd));
    if (t.secondEnd > t.secondBegin)
        store(t.second, hn::AndNot(hn::FirstN(d, t.secondBegin), hn::FirstN(d, t.secondEnd)));
}

// kRows filters times kVectors vectors of positions, summed over every
// channel and tap: per step, the positions' inputs under the tap are loaded
// once for all kRows filters and each weight broadcast once for all vectors.
template <int kRows, int kVectors>
HWY_NOINLINE void Block(const float* HWY_RESTRICT x, int64_t channels, int64_t channelStride,
                        const int64_t* HWY_RESTRICT taps, int64_t tapCount, const float* HWY_RESTRICT w,
                        float* HWY_RESTRICT out, int64_t ldo, const TileStore& store) {
    const D d;
    const size_t lanes = hn::Lanes(d);
    V sums[kRows][kVectors];
#pragma GCC unroll 8
    for (int r = 0; r < kRows; ++r)
#pragma GCC unroll 3
        for (int v = 0; v < kVectors; ++v) sums[r][v] = hn::Zero(d);
    for (int64_t c = 0; c < channels; ++c) {
        const float* xc = x + c * channelStride;
        for (int64_t t = 0; t < tapCount; ++t) {
            const float* xt = xc + taps[t];
            V in[kVectors];
#pragma GCC unroll 3
            for (int v = 0; v < kVectors; ++v) in[v] = hn::LoadU(d, xt + v * lanes);
#pragma GCC unroll 8
            for (int r = 0; r < kRows; ++r) {
                const V weight = hn::Set(d, w[r]);
#pragma GCC unroll 3
                for (int v = 0; v < kVectors; ++v) sums[r][v] = hn::MulAdd(weight, in[v], sums[r][v]);
            }
            w += DirectFilters::tileFilters;
        }
    }
    if (!store.targets) {
#pragma GCC unroll 8
        for (int r = 0; r < kRows; ++r)
#pragma GCC unroll 3
            for (int v = 0; v < kVectors; ++v) hn::StoreU(sums[r][v], d, out + r * ldo + v * lanes);
        return;
    }
#pragma GCC unroll 8
    for (int r = 0; r < kRows; ++r) {
        if (r >= store.validRows) break;
        const V shift = hn::Set(d, store.shifts[r]);
        float* y = store.y + r * store.outSize;
        const float* residual = store.residual ? store.residual + r * store.outSize : nullptr;
#pragma GCC unroll 3
        for (int v = 0; v < kVectors; ++v) StoreVector(sums[r][v], store.targets[v], y, residual, shift, store.relu);
    }
}

using BlockFunction = void (*)(const float*, int64_t, int64_t, const int64_t*, int64_t, const float*, float*, int64_t,
                               const TileStore&);

BlockFunction BlockOf(int64_t vectors) {
    static constexpr BlockFunction table[kMostVectors] = {&Block<kTileRows, 1>, &Block<kTileRows, 2>,
                                                          &Block<kTileRows, 3>};
    return table[vectors - 1];
}

// y[i] = relu?(sums[i] + shift + residual[i]) for i < count (residual may be null).
HWY_INLINE void StoreRun(const float* HWY_RESTRICT sums, const float* HWY_RESTRICT residual, float* HWY_RESTRICT y,
                         int64_t count, float shift, bool relu) {
    const D d;
    const auto lanes = static_cast<int64_t>(hn::Lanes(d));
    const V offset = hn::Set(d, shift);
    const V zero = hn::Zero(d);
    int64_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        V v = hn::Add(hn::LoadU(d, sums + i), offset);
        if (residual) v = hn::Add(v, hn::LoadU(d, residual + i));
        if (relu) v = hn::Max(v, zero);
        hn::StoreU(v, d, y + i);
    }
    for (; i < count; ++i) {
        float v = sums[i] + shift + (residual ? residual[i] : 0.0f);
        y[i] = relu ? std::max(v, 0.0f) : v;
    }
}

// Copies channel `c`'s input under output rows [firstRow, firstRow + rows)
// into its planes, zeros in the padding.
void FillPlanes(const UnitPlan& p, const float* xc, int64_t firstRow, int64_t rows, float* planes) {
    const DirectGeometry& g = *p.g;
    const int64_t width = p.planeWidth, planeRows = rows + p.extraRows;
    for (int64_t a = 0; a < g.strideHeight; ++a)
        for (int64_t b = 0; b < g.strideWidth; ++b) {
            const int64_t slot = p.slotOf[a * g.strideWidth + b];
            if (slot < 0) continue;
            float* plane = planes + slot * p.planeLength;
            // Columns j whose input column strideWidth * j + b - padLeft lies inside.
            const int64_t shift = b - g.padLeft;
            const int64_t first = std::clamp<int64_t>((-shift + g.strideWidth - 1) / g.strideWidth, 0, width);
            const int64_t last = g.inWidth - 1 - shift < 0
                                     ? first
                                     : std::clamp<int64_t>((g.inWidth - 1 - shift) / g.strideWidth + 1, first, width);
            for (int64_t li = 0; li < planeRows; ++li) {
                float* row = plane + li * width;
                const int64_t source = g.strideHeight * (firstRow + li) + a - g.padTop;
                if (source < 0 || source >= g.inHeight) {
                    std::fill(row, row + width, 0.0f);
                    continue;
                }
                const float* in = xc + source * g.inWidth;
                std::fill(row, row + first, 0.0f);
                if (g.strideWidth == 1)
                    std::memcpy(row + first, in + first + shift, static_cast<size_t>(last - first) * sizeof(float));
                else
                    for (int64_t j = first; j < last; ++j) row[j] = in[g.strideWidth * j + shift];
                std::fill(row + last, row + width, 0.0f);
            }
            std::fill(plane + planeRows * width, plane + p.planeLength, 0.0f);
        }
}

void ConvolveUnit(const UnitPlan& p, int64_t unit, float* planes) {
    const DirectGeometry& g = *p.g;
    const DirectFilters& f = *p.filters;
    const int64_t group = unit % p.groups, rowBlock = unit / p.groups % p.rowBlocks,
                  n = unit / (p.groups * p.rowBlocks);
    const int64_t firstRow = rowBlock * p.rowsPerBlock, rows = std::min(p.rowsPerBlock, g.outHeight - firstRow);
    const int64_t channelStride = p.slots * p.planeLength;
    const float* xn = p.x + n * g.channels * g.inHeight * g.inWidth;
    for (int64_t c = 0; c < g.channels; ++c)
        FillPlanes(p, xn + c * g.inHeight * g.inWidth, firstRow, rows, planes + c * channelStride);

    const D d;
    const auto lanes = static_cast<int64_t>(hn::Lanes(d));
    const int64_t chunk = kMostVectors * lanes, width = p.planeWidth, positions = rows * width;
    const int64_t tapCount = f.kernelHeight() * f.kernelWidth(), outSize = g.outHeight * g.outWidth;
    HWY_ALIGN float sums[DirectFilters::tileFilters * kMostVectors * hn::MaxLanes(D())];
    const int64_t firstTile = group * p.tilesPerGroup, lastTile = std::min(f.tiles(), firstTile + p.tilesPerGroup);
    // Rows at least a vector wide take the sums straight from the registers
    // (a vector then spans at most two rows, and a lane's offset from the
    // start of the next row stays inside the output).
    const bool direct = g.outWidth >= lanes;
    // One tile of filters over one chunk of positions, stored.
    // The positions' vectors shared out evenly over the fewest chunks that
    // hold them: a short last chunk (one vector of a few positions, on rows
    // split finely over threads) would run at a fraction of the speed.
    const int64_t allVectors = (positions + lanes - 1) / lanes;
    const int64_t chunks = (allVectors + kMostVectors - 1) / kMostVectors;
    const int64_t fewest = allVectors / chunks, longer = allVectors % chunks;
    const auto chunkStart = [&](int64_t index) { return (index * fewest + std::min(index, longer)) * lanes; };
    const auto run = [&](int64_t tile, int64_t index) {
        const float* weights = f.tile(tile);
        const int64_t tileFilters =
            std::min(DirectFilters::tileFilters, f.filters() - tile * DirectFilters::tileFilters);
        const int64_t q0 = chunkStart(index), count = std::min(chunkStart(index + 1), positions) - q0;
        const int64_t vectors = (count + lanes - 1) / lanes;
        const BlockFunction block = BlockOf(vectors);
        const int64_t firstFilter = tile * DirectFilters::tileFilters;
        if (direct) {
            // Each vector's lanes land in at most two output rows.
            VectorTarget targets[kMostVectors];
            for (int64_t v = 0; v < vectors; ++v) {
                const int64_t q = q0 + v * lanes, row = q / width, column = q - row * width;
                const int64_t inVector = std::min(lanes, count - v * lanes), toRowEnd = width - column;
                VectorTarget& t = targets[v];
                t.first = (firstRow + row) * g.outWidth + column;
                t.firstEnd = static_cast<size_t>(std::clamp<int64_t>(g.outWidth - column, 0, inVector));
                t.second = (firstRow + row + 1) * g.outWidth - toRowEnd;
                t.secondBegin = static_cast<size_t>(std::min(toRowEnd, inVector));
                t.secondEnd = static_cast<size_t>(std::min(inVector, toRowEnd + g.outWidth));
            }
            for (int64_t r = 0; r < DirectFilters::tileFilters; r += kTileRows) {
                const int64_t at = (n * g.filters + firstFilter + r) * outSize;
                const TileStore store{targets,
                                      p.y + at,
                                      p.residual ? p.residual + at : nullptr,
                                      f.shifts() + firstFilter + r,
                                      outSize,
                                      tileFilters - r,
                                      p.relu};
                block(planes + q0, g.channels, channelStride, p.tapOffsets, tapCount, weights + r, nullptr, 0, store);
            }
            return;
        }
        const TileStore raw{};
        for (int64_t r = 0; r < DirectFilters::tileFilters; r += kTileRows)
            block(planes + q0, g.channels, channelStride, p.tapOffsets, tapCount, weights + r, sums + r * chunk, chunk,
                  raw);
        // Each filter's sums, output row by output row (the plane's columns
        // past the output's are not stored).
        for (int64_t r = 0; r < tileFilters; ++r) {
            const int64_t filter = firstFilter + r;
            const int64_t base = (n * g.filters + filter) * outSize;
            for (int64_t q = q0; q < q0 + count;) {
                const int64_t row = q / width, column = q - row * width;
                const int64_t length = std::min(q0 + count - q, width - column);
                if (column < g.outWidth) {
                    const int64_t at = base + (firstRow + row) * g.outWidth + column;
                    StoreRun(sums + r * chunk + (q - q0), p.residual ? p.residual + at : nullptr, p.y + at,
                             std::min(length, g.outWidth - column), f.shifts()[filter], p.relu);
                }
                q += length;
            }
        }
    };
    // The group's filters stay in cache while every chunk of positions runs
    // over them (its inputs under the taps then come from the first cache
    // level, tile after tile); too many filters for that, and each tile runs
    // over every chunk instead, the planes coming from the second level.
    const int64_t groupBytes = (lastTile - firstTile) * DirectFilters::tileFilters * g.channels * tapCount *
                               static_cast<int64_t>(sizeof(float));
    if (groupBytes <= kCachedFilterBytes) {
        for (int64_t index = 0; index < chunks; ++index)
            for (int64_t tile = firstTile; tile < lastTile; ++tile) run(tile, index);
    } else {
        for (int64_t tile = firstTile; tile < lastTile; ++tile)
            for (int64_t index = 0; index < chunks; ++index) run(tile, index);
    }
}

int64_t VectorLanes() { return static_cast<int64_t>(hn::Lanes(D())); }

}  // namespace HWY_NAMESPACE
}  // namespace onnxgraph
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "Platform/ONNX/Detail/Kernel.h"
#include "Platform/ONNX/Detail/ThreadBudget.h"

namespace onnxgraph {

HWY_EXPORT(ConvolveUnit);
HWY_EXPORT(VectorLanes);

std::shared_ptr<const DirectFilters> DirectFilters::pack(const float* weights, int64_t filters, int64_t channels,
                                                         int64_t kernelHeight, int64_t kernelWidth, const float* bias,
                                                         const float* factor, const float* shift, int64_t strideHeight,
                                                         int64_t strideWidth) {
    auto packed = std::make_shared<DirectFilters>();
    packed->filters_ = filters;
    packed->channels_ = channels;
    packed->kernelHeight_ = kernelHeight;
    packed->kernelWidth_ = kernelWidth;
    const int64_t taps = kernelHeight * kernelWidth, steps = channels * taps;
    if (strideWidth <= 2 && channels % blockLanes == 0 && filters % (2 * blockLanes) == 0 &&
        blockedLanes() == blockLanes)
        packed->groupFilters_ = filters % (4 * blockLanes) == 0 ? 4 * blockLanes : 2 * blockLanes;
    const bool transformed =
        packed->groupFilters_ && kernelHeight == 3 && kernelWidth == 3 && strideHeight == 1 && strideWidth == 1;
    packed->transformed_ = transformed;
    packed->groupTaps_ = transformed ? transformPoints : taps;
    const int64_t padded = packed->groupFilters_ ? filters : packed->tiles() * tileFilters;
    packed->weightCount_ = static_cast<size_t>(padded * channels * packed->groupTaps_);
    packed->weights_ = hwy::AllocateAligned<float>(packed->weightCount_);
    std::fill(packed->weights_.get(), packed->weights_.get() + packed->weightCount_, 0.0f);
    packed->shifts_.resize(static_cast<size_t>(filters));
    const int64_t groupFilters = packed->groupFilters_;
    for (int64_t filter = 0; filter < filters; ++filter) {
        const float scale = factor ? factor[filter] : 1.0f;
        const float b = bias ? bias[filter] : 0.0f;
        packed->shifts_[static_cast<size_t>(filter)] = factor ? b * scale + shift[filter] : b;
        const float* from = weights + filter * steps;
        if (transformed) {
            float* group = packed->weights_.get() + filter / groupFilters * groupFilters * channels * transformPoints +
                           filter % groupFilters;
            for (int64_t c = 0; c < channels; ++c) {
                const std::array<float, transformPoints> points = transformedFilter(from + c * taps);
                for (int64_t point = 0; point < transformPoints; ++point)
                    group[(point * channels + c) * groupFilters] = points[static_cast<size_t>(point)] * scale;
            }
            continue;
        }
        if (groupFilters) {
            float* group =
                packed->weights_.get() + filter / groupFilters * groupFilters * steps + filter % groupFilters;
            for (int64_t c = 0; c < channels; ++c)
                for (int64_t t = 0; t < taps; ++t)
                    group[((c / blockLanes * taps + t) * blockLanes + c % blockLanes) * groupFilters] =
                        from[c * taps + t] * scale;
            continue;
        }
        float* tile = packed->weights_.get() + filter / tileFilters * tileFilters * steps + filter % tileFilters;
        for (int64_t step = 0; step < steps; ++step) tile[step * tileFilters] = from[step] * scale;
    }
    return packed;
}

namespace {

// Input bytes a block of rows keeps in its planes, so that they stay in the
// second cache level while every tile of filters runs over them.
constexpr int64_t planeBudget = int64_t(768) << 10;
// Floats past a plane's rows that a tile of positions may read.
constexpr int64_t planeSlack = 256;

// How one call's output is shared among threads: blocks of output rows
// (for each batch item) times groups of filter tiles.
struct ThreadSplit {
    int64_t rowsPerBlock = 1, groups = 1;
};

// What a split's units have in common, for weighing it. `tiles` counts the
// filters' tiles, or their groups when `groupFilters` (the blocked layout).
// `rowPositions` are the positions a row's products run over.
// `rowStep`: a block's rows come in whole multiples of it.
struct SplitShape {
    int64_t batch, outHeight, channels, taps, tiles, slots, planeWidth, extraRows, strideWidth, lanes, budget,
        rowPositions, groupFilters, rowStep;
};

// Rough cycles of one step (a channel and a tap) of a unit's products over
// its `positions`, for one tile of filters. In tiles of filters times
// vectors of positions, a chunk of one or two vectors is held back by its
// loads (a tile's eight weight broadcasts and the input vectors, most of
// which straddle two cache lines) more than by its products. In the blocked
// layout, a tile of a few positions loads one weight vector per filter block
// and broadcasts one input per position, at two loads a cycle.
double stepCycles(const SplitShape& s, int64_t positions) {
    if (s.groupFilters) {
        const int64_t blocks = s.groupFilters / DirectFilters::blockLanes, most = blockedTilePositions(blocks);
        const int64_t tiles = (positions + most - 1) / most, last = positions - (tiles - 1) * most;
        const auto tileCycles = [&](int64_t p) {
            return std::max(static_cast<double>(p * blocks) / 2.0, static_cast<double>(p + blocks) / 2.0);
        };
        return static_cast<double>(tiles - 1) * tileCycles(most) + tileCycles(last);
    }
    const int64_t vectors = (positions + s.lanes - 1) / s.lanes;
    const int64_t chunks = (vectors + kMostVectors - 1) / kMostVectors;
    const int64_t fewest = vectors / chunks, longer = vectors % chunks;
    const auto chunkCycles = [](int64_t v) { return static_cast<double>(std::max(4 * v, 4 + 2 * v)); };
    return static_cast<double>(longer) * chunkCycles(fewest + 1) +
           static_cast<double>(chunks - longer) * chunkCycles(fewest);
}

// Rough cycles one unit of `rows` output rows and `tilesPerGroup` tiles
// (or groups) takes on one core: its products; the bytes it reads from the
// shared cache at about 8 a cycle, its filters and the input rows under its
// block; and copying those rows into planes, a run at a time for a stride
// of one, element by element past it, and sixteen at a time turned across
// the lanes for the blocked layout.
double unitCycles(const SplitShape& s, int64_t rows, int64_t tilesPerGroup) {
    const double steps = static_cast<double>(s.channels * s.taps);
    const double copied = static_cast<double>(s.channels * s.slots * (rows + s.extraRows) * s.planeWidth);
    const int64_t tileFilters = s.groupFilters ? s.groupFilters : DirectFilters::tileFilters;
    const double filterBytes =
        static_cast<double>(tilesPerGroup * tileFilters) * steps * static_cast<double>(sizeof(float));
    const double copyCycles = s.groupFilters ? 0.3 : s.strideWidth == 1 ? 0.15 : 1.0;
    return static_cast<double>(tilesPerGroup) * steps * stepCycles(s, rows * s.rowPositions) +
           (filterBytes + copied * static_cast<double>(sizeof(float))) / 8.0 + copied * copyCycles;
}

// The split whose last thread should end first. Threads take units in
// turn, so a split of u units ends after about ceil(u / threads) of them,
// plus one for a thread that started late or ran slow on a busy machine:
// a unit per thread is fragile, and many small units waste their edges
// (rows of one or two vectors, filters read again by every block, input
// rows copied again by every group). At most 8 units per thread are weighed.
ThreadSplit splitForThreads(const SplitShape& s, int64_t mostRows) {
    const int64_t mostUnits = std::max(8 * s.budget, s.batch);
    ThreadSplit best;
    double bestCycles = -1;
    for (int64_t blocks = 1; blocks <= s.outHeight && s.batch * blocks <= mostUnits; ++blocks) {
        const int64_t rows = roundedUpTo((s.outHeight + blocks - 1) / blocks, s.rowStep);
        if (rows > mostRows) continue;
        const int64_t rowBlocks = (s.outHeight + rows - 1) / rows;
        for (int64_t groups = 1; groups <= s.tiles && s.batch * rowBlocks * groups <= mostUnits; ++groups) {
            const int64_t tilesPerGroup = (s.tiles + groups - 1) / groups;
            const int64_t units = s.batch * rowBlocks * ((s.tiles + tilesPerGroup - 1) / tilesPerGroup);
            const double cycles =
                static_cast<double>((units + s.budget - 1) / s.budget + 1) * unitCycles(s, rows, tilesPerGroup);
            if (bestCycles < 0 || cycles < bestCycles) {
                bestCycles = cycles;
                best = {rows, groups};
            }
        }
    }
    if (bestCycles < 0) best = {mostRows, 1};
    return best;
}

// The first vector-aligned float of `buffer`, grown to hold `floats` past it.
float* alignedFloats(std::vector<float>& buffer, int64_t floats) {
    constexpr size_t alignment = 64;
    const size_t wanted = static_cast<size_t>(floats) + alignment / sizeof(float);
    if (buffer.size() < wanted) buffer.resize(wanted);
    const auto at = reinterpret_cast<uintptr_t>(buffer.data());
    return reinterpret_cast<float*>((at + alignment - 1) & ~uintptr_t(alignment - 1));
}

// Positions whose sums a unit keeps at once, for each group of filters.
constexpr int64_t bandPositions = 256;
// Filter bytes of one pass of a tile over blocks of channels, read again
// from the first cache level by every tile of the band.
constexpr int64_t passFilterBytes = int64_t(40) << 10;
// Bytes of a band's transformed input, products and sums under transformed
// filters, kept in the second cache level.
constexpr int64_t transformBandBytes = int64_t(768) << 10;
// The most bands' worth of bytes a row of transformed blocks may take whole.
constexpr int64_t transformBandsPerRow = 4;

// The rows and columns of outputs a band of transformed blocks holds, for
// `channels` and groups of `groupFilters` filters over rows of `wholeWidth`
// outputs (whole blocks), in units of `rowsPerBlock` rows. Per block: its
// points of every channel and of every filter of a group, and its
// positions' sums. Whole rows of blocks, unless one takes several times the
// budget: then a row's blocks a few at a time.
std::pair<int64_t, int64_t> transformedBand(int64_t channels, int64_t groupFilters, int64_t wholeWidth,
                                            int64_t rowsPerBlock) {
    const int64_t tileBytes = (DirectFilters::transformPoints * (channels + groupFilters) +
                               transformOutputs * transformOutputs * groupFilters) *
                              static_cast<int64_t>(sizeof(float));
    const int64_t mostTiles = std::max<int64_t>(1, transformBandBytes / tileBytes);
    const int64_t rowTiles = wholeWidth / transformOutputs;
    return {std::clamp<int64_t>(mostTiles / rowTiles, 1, rowsPerBlock / transformOutputs) * transformOutputs,
            (rowTiles <= transformBandsPerRow * mostTiles ? rowTiles : mostTiles) * transformOutputs};
}

void blockedConvolution(const DirectFilters& filters, const DirectGeometry& g, const float* x, float* y,
                        const float* residual, bool relu) {
    const int64_t sh = g.strideHeight, sw = g.strideWidth;
    if (sw > 2) throw std::logic_error("blocked convolution filters were given columns more than two apart");
    const bool transformed = filters.transformed();
    if (transformed && (sh != 1 || sw != 1))
        throw std::logic_error("transformed convolution filters were given strides other than one");
    constexpr int64_t lanes = DirectFilters::blockLanes;
    const int64_t kh = filters.kernelHeight(), kw = filters.kernelWidth(), taps = kh * kw;
    // Transformed filters sum whole square blocks of transformOutputs
    // positions a side: a unit's rows and the columns come in whole blocks,
    // those past the output's summed and not stored.
    const int64_t rowStep = transformed ? transformOutputs : 1;
    const int64_t wholeWidth = roundedUpTo(g.outWidth, transformOutputs);
    const int64_t width = transformed ? wholeWidth + kw - 1 : sw * (g.outWidth - 1) + kw;
    const int64_t sumsWidth = transformed ? wholeWidth : sh == 1 && sw == 1 ? width : g.outWidth;
    const int64_t rowBytes = g.channels * width * static_cast<int64_t>(sizeof(float));
    int64_t rowsPerBlock =
        std::clamp<int64_t>((planeBudget / std::max<int64_t>(rowBytes, 1) - kh) / sh + 1, 1, g.outHeight);
    rowsPerBlock = roundedUpTo(rowsPerBlock, rowStep);
    const int64_t groups = filters.filters() / filters.groupFilters();
    int64_t groupsPerUnit = groups;
    const auto budget = static_cast<int64_t>(threadBudget());
    if (budget > 1) {
        // Transformed, a channel costs a block's points per block of outputs.
        const int64_t splitTaps =
            transformed ? DirectFilters::transformPoints / (transformOutputs * transformOutputs) : taps;
        const ThreadSplit split =
            splitForThreads({g.batch, g.outHeight, g.channels, splitTaps, groups, sh, width, (kh - 1) / sh, sw, lanes,
                             budget, sumsWidth, filters.groupFilters(), rowStep},
                            rowsPerBlock);
        rowsPerBlock = split.rowsPerBlock;
        groupsPerUnit = (groups + split.groups - 1) / split.groups;
    }
    const int64_t rowBlocks = (g.outHeight + rowsPerBlock - 1) / rowsPerBlock;
    const int64_t unitGroups = (groups + groupsPerUnit - 1) / groupsPerUnit;
    const int64_t units = g.batch * rowBlocks * unitGroups;
    const int64_t planeLength = ((sh * (rowsPerBlock - 1) + kh) * width + kw + 1) * lanes;
    std::vector<int64_t> tapOffsets;
    for (int64_t i = 0; i < kh; ++i)
        for (int64_t j = 0; j < kw; ++j) tapOffsets.push_back((i * width + j) * lanes);
    const int64_t blockFilterBytes =
        (transformed ? 1 : taps) * lanes * filters.groupFilters() * static_cast<int64_t>(sizeof(float));
    int64_t bandRows = std::clamp<int64_t>(bandPositions / sumsWidth, 1, rowsPerBlock), bandColumns = sumsWidth;
    if (transformed)
        std::tie(bandRows, bandColumns) = transformedBand(g.channels, filters.groupFilters(), sumsWidth, rowsPerBlock);
    const BlockedPlan plan{{&filters, &g, x, y, residual, relu},
                           rowsPerBlock,
                           rowBlocks,
                           groupsPerUnit,
                           unitGroups,
                           width,
                           sumsWidth,
                           planeLength,
                           bandRows,
                           bandColumns,
                           std::max<int64_t>(1, passFilterBytes / blockFilterBytes),
                           tapOffsets.data()};
    const int64_t planeFloats = g.channels / lanes * planeLength;
    const int64_t sumFloats = transformed ? transformScratchFloats(plan) : blockedSumFloats(plan);
    requireWorkingSpace(planeFloats + sumFloats, sizeof(float));
    parallelRange(units, 1, [&](int64_t first, int64_t last) {
        thread_local std::vector<float> planeBuffer, sumBuffer;
        float* planes = alignedFloats(planeBuffer, planeFloats);
        float* sums = alignedFloats(sumBuffer, sumFloats);
        // Units of one block of rows follow each other, one per group of
        // filters: a thread that takes several of them copies the rows once.
        int64_t filled = -1;  // the batch item's block of rows the planes hold, counted over the batch
        for (int64_t unit = first; unit < last; ++unit) {
            const int64_t rows = unit / unitGroups;
            if (transformed)
                convolveTransformedUnit(plan, unit, rows != filled, planes, sums);
            else
                convolveBlockedUnit(plan, unit, rows != filled, planes, sums);
            filled = rows;
        }
    });
}

}  // namespace

void directConvolution(const DirectFilters& filters, const DirectGeometry& g, const float* x, float* y,
                       const float* residual, bool relu) {
    if (filters.groupFilters()) {
        blockedConvolution(filters, g, x, y, residual, relu);
        return;
    }
    const int64_t sh = g.strideHeight, sw = g.strideWidth;
    const int64_t kh = filters.kernelHeight(), kw = filters.kernelWidth();
    std::vector<int64_t> slotOf(static_cast<size_t>(sh * sw), -1);
    int64_t slots = 0;
    for (int64_t i = 0; i < kh; ++i)
        for (int64_t j = 0; j < kw; ++j) {
            int64_t& slot = slotOf[static_cast<size_t>(i % sh * sw + j % sw)];
            if (slot < 0) slot = slots++;
        }
    const int64_t width = g.outWidth + (kw - 1) / sw, extraRows = (kh - 1) / sh;
    const int64_t rowBytes = g.channels * slots * width * static_cast<int64_t>(sizeof(float));
    int64_t rowsPerBlock =
        std::clamp<int64_t>(planeBudget / std::max<int64_t>(rowBytes, 1) - extraRows, 1, g.outHeight);
    const auto budget = static_cast<int64_t>(threadBudget());
    const int64_t tiles = filters.tiles();
    int64_t groups = 1;
    if (budget > 1) {
        const ThreadSplit split =
            splitForThreads({g.batch, g.outHeight, g.channels, kh * kw, tiles, slots, width, extraRows, sw,
                             HWY_DYNAMIC_DISPATCH(VectorLanes)(), budget, width, 0, 1},
                            rowsPerBlock);
        rowsPerBlock = split.rowsPerBlock;
        groups = split.groups;
    }
    const int64_t tilesPerGroup = (tiles + groups - 1) / groups;
    groups = (tiles + tilesPerGroup - 1) / tilesPerGroup;
    const int64_t rowBlocks = (g.outHeight + rowsPerBlock - 1) / rowsPerBlock;
    const int64_t planeLength = (rowsPerBlock + extraRows) * width + (kw - 1) / sw + planeSlack;
    std::vector<int64_t> tapOffsets;
    for (int64_t i = 0; i < kh; ++i)
        for (int64_t j = 0; j < kw; ++j)
            tapOffsets.push_back(slotOf[static_cast<size_t>(i % sh * sw + j % sw)] * planeLength + i / sh * width +
                                 j / sw);
    const int64_t planeFloats = g.channels * slots * planeLength;
    requireWorkingSpace(planeFloats, sizeof(float));
    const UnitPlan plan{{&filters, &g, x, y, residual, relu},
                        rowsPerBlock,
                        rowBlocks,
                        tilesPerGroup,
                        groups,
                        width,
                        extraRows,
                        planeLength,
                        slots,
                        slotOf.data(),
                        tapOffsets.data()};
    parallelRange(g.batch * rowBlocks * groups, 1, [&](int64_t first, int64_t last) {
        thread_local std::vector<float> planes;
        if (planes.size() < static_cast<size_t>(planeFloats)) planes.resize(static_cast<size_t>(planeFloats));
        for (int64_t unit = first; unit < last; ++unit) HWY_DYNAMIC_DISPATCH(ConvolveUnit)(plan, unit, planes.data());
    });
}

}  // namespace onnxgraph
#endif
