// Compiled once per instruction set by Highway's foreach_target; the entry
// point at the end picks the best one the processor supports.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "Platform/ONNX/WinogradConvolution.cpp"
// clang-format off
#include <hwy/foreach_target.h>  // must precede highway.h
#include <hwy/highway.h>
// clang-format on

#include "Platform/ONNX/Detail/WinogradConvolution.h"

#include "Platform/ONNX/Detail/BlockedKernels-inl.h"

#include <algorithm>
#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace onnxgraph {
namespace HWY_NAMESPACE {

#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3

using namespace blocked;

constexpr int64_t kPoints = DirectFilters::transformPoints;
constexpr int kOut = static_cast<int>(transformOutputs), kIn = kOut + 2;
static_assert(kIn * kIn == kPoints);
// Transformed filter bytes a unit keeps in the second cache level while
// its bands run over them; more, and it runs every band for one group of
// filters before the next, transforming each band's input again.
constexpr int64_t kCachedFilterBytes = int64_t(1) << 20;

// One line of the input transform, o = B^T d, with
// B^T = [4 0 -5 0 1 0; 0 -4 -4 1 1 0; 0 4 -4 -1 1 0;
//        0 -2 -1 2 1 0; 0 2 -1 -2 1 0; 0 4 0 -5 0 1].
HWY_INLINE void InputLine(const V (&d)[kIn], V (&o)[kIn]) {
    const D tag;
    const V four = hn::Set(tag, 4.0f), five = hn::Set(tag, 5.0f);
    o[0] = hn::NegMulAdd(five, d[2], hn::MulAdd(four, d[0], d[4]));
    const V a = hn::NegMulAdd(four, d[2], d[4]), b = hn::NegMulAdd(four, d[1], d[3]);
    o[1] = hn::Add(a, b);
    o[2] = hn::Sub(a, b);
    const V c = hn::Sub(d[4], d[2]), half = hn::Sub(d[3], d[1]), e = hn::Add(half, half);
    o[3] = hn::Add(c, e);
    o[4] = hn::Sub(c, e);
    o[5] = hn::NegMulAdd(five, d[3], hn::MulAdd(four, d[1], d[5]));
}

// One line of the output transform, y = A^T m, with
// A^T = [1 1 1 1 1 0; 0 1 -1 2 -2 0; 0 1 1 4 4 0; 0 1 -1 8 -8 1].
HWY_INLINE void OutputLine(const V (&m)[kIn], V (&y)[kOut]) {
    const D tag;
    const V p = hn::Add(m[1], m[2]), q = hn::Sub(m[1], m[2]), r = hn::Add(m[3], m[4]), s = hn::Sub(m[3], m[4]);
    y[0] = hn::Add(hn::Add(m[0], p), r);
    y[1] = hn::MulAdd(hn::Set(tag, 2.0f), s, q);
    y[2] = hn::MulAdd(hn::Set(tag, 4.0f), r, p);
    y[3] = hn::Add(hn::MulAdd(hn::Set(tag, 8.0f), s, q), m[5]);
}

// A band's tiles: blockRows blocks of rows from output row bandRow (of the
// unit) times perRow blocks of columns from block firstBlock.
struct BandTiles {
    int64_t bandRow, blockRows, firstBlock, perRow;
    int64_t count() const { return blockRows * perRow; }
};

// The band's input as the transform's points: B^T d B for each 6x6 block d
// of positions (4 apart), a block of channels per vector. `points` is
// [point][block of channels][tile][lane].
void TransformInput(const BlockedPlan& p, const float* HWY_RESTRICT planes, const BandTiles& band,
                    float* HWY_RESTRICT points) {
    const D d;
    const int64_t channelBlocks = p.g->channels / kLanes, perRow = band.perRow, tiles = band.count();
    const int64_t rowFloats = p.planeWidth * kLanes, pointStride = channelBlocks * tiles * kLanes;
    for (int64_t block = 0; block < channelBlocks; ++block) {
        const float* plane = planes + block * p.planeLength;
        float* out = points + block * tiles * kLanes;
        for (int64_t a = 0; a < band.blockRows; ++a) {
            const float* top = plane + (band.bandRow + kOut * a) * rowFloats + kOut * band.firstBlock * kLanes;
            for (int64_t b = 0; b < perRow; ++b) {
                const float* at = top + kOut * b * kLanes;
                V lines[kIn][kIn];  // each row of the block turned: d B
#pragma GCC unroll 6
                for (int r = 0; r < kIn; ++r) {
                    V row[kIn];
#pragma GCC unroll 6
                    for (int j = 0; j < kIn; ++j) row[j] = hn::Load(d, at + r * rowFloats + j * kLanes);
                    InputLine(row, lines[r]);
                }
                float* o = out + (a * perRow + b) * kLanes;
#pragma GCC unroll 6
                for (int j = 0; j < kIn; ++j) {
                    V column[kIn], turned[kIn];
#pragma GCC unroll 6
                    for (int r = 0; r < kIn; ++r) column[r] = lines[r][j];
                    InputLine(column, turned);
#pragma GCC unroll 6
                    for (int i = 0; i < kIn; ++i) hn::Store(turned[i], d, o + (i * kIn + j) * pointStride);
                }
            }
        }
    }
}

// For each point, the band's tiles times one group's transformed weights,
// summed over every channel: `products` is [point][tile][filter].
void MultiplyPoints(const BlockedPlan& p, const float* HWY_RESTRICT points, int64_t tiles,
                    const float* HWY_RESTRICT weights, float* HWY_RESTRICT products) {
    static constexpr int64_t kOneTap[1] = {0};
    const int64_t groupFilters = p.filters->groupFilters(), filterBlocks = groupFilters / kLanes;
    const int64_t channelBlocks = p.g->channels / kLanes;
    const int64_t most = filterBlocks == 4 ? kMostPositions<4> : kMostPositions<2>;
    for (int64_t point = 0; point < kPoints; ++point)
        for (int64_t block = 0; block < channelBlocks; block += p.blocksPerPass) {
            const int64_t passBlocks = std::min(p.blocksPerPass, channelBlocks - block);
            const float* x = points + (point * channelBlocks + block) * tiles * kLanes;
            const float* w = weights + (point * channelBlocks + block) * kLanes * groupFilters;
            for (int64_t q = 0; q < tiles; q += most) {
                const int64_t count = std::min(most, tiles - q);
                TileOf(filterBlocks, count, 1)(x + q * kLanes, passBlocks, tiles * kLanes, kOneTap, 1, w,
                                               products + (point * tiles + q) * groupFilters, block > 0);
            }
        }
}

// Each tile's 36 products per filter back to its 4x4 outputs, A^T m A,
// into the band's sums ([row][column][filter], rows bandColumns apart) as
// StoreBand takes them.
void TransformOutput(const BlockedPlan& p, const float* HWY_RESTRICT products, const BandTiles& band,
                     float* HWY_RESTRICT sums) {
    const D d;
    const int64_t groupFilters = p.filters->groupFilters(), perRow = band.perRow;
    const int64_t rowFloats = p.bandColumns * groupFilters, pointStride = band.count() * groupFilters;
    for (int64_t a = 0; a < band.blockRows; ++a)
        for (int64_t b = 0; b < perRow; ++b) {
            const float* m = products + (a * perRow + b) * groupFilters;
            float* out = sums + kOut * a * rowFloats + kOut * b * groupFilters;
            for (int64_t block = 0; block < groupFilters; block += kLanes) {
                V lines[kOut][kIn];  // A^T m, column by column
#pragma GCC unroll 6
                for (int j = 0; j < kIn; ++j) {
                    V column[kIn], turned[kOut];
#pragma GCC unroll 6
                    for (int r = 0; r < kIn; ++r) column[r] = hn::Load(d, m + (r * kIn + j) * pointStride + block);
                    OutputLine(column, turned);
#pragma GCC unroll 4
                    for (int i = 0; i < kOut; ++i) lines[i][j] = turned[i];
                }
#pragma GCC unroll 4
                for (int i = 0; i < kOut; ++i) {
                    V y[kOut];
                    OutputLine(lines[i], y);
#pragma GCC unroll 4
                    for (int j = 0; j < kOut; ++j) hn::Store(y[j], d, out + i * rowFloats + j * groupFilters + block);
                }
            }
        }
}

void ConvolveTransformedUnit(const BlockedPlan& p, int64_t unit, bool fill, float* planes, float* scratch) {
    const DirectGeometry& g = *p.g;
    const DirectFilters& f = *p.filters;
    const int64_t groupFilters = f.groupFilters();
    const BlockedUnit u = blockedUnit(p, unit);
    const int64_t n = u.n, firstRow = u.firstRow, rows = u.rows;
    // The last block of rows is summed whole, rows past the output's too.
    if (fill) FillPlanes(p, p.x + n * g.channels * g.inHeight * g.inWidth, firstRow, roundedUpTo(rows, kOut), planes);

    const int64_t mostTiles = p.bandRows / kOut * (p.bandColumns / kOut);
    float* points = scratch;
    float* products = points + kPoints * g.channels * mostTiles;
    float* sums = products + kPoints * mostTiles * groupFilters;
    const auto band = [&](int64_t bandRow, int64_t firstColumn, int64_t fromGroup, int64_t toGroup) {
        const int64_t bandRows = std::min(p.bandRows, rows - bandRow);
        const int64_t columns = std::min(p.bandColumns, p.sumsWidth - firstColumn);
        const BandTiles tiles{bandRow, roundedUpTo(bandRows, kOut) / kOut, firstColumn / kOut, columns / kOut};
        const BandPlace place{
            n, firstRow + bandRow, bandRows, firstColumn, std::min(columns, g.outWidth - firstColumn), p.bandColumns};
        TransformInput(p, planes, tiles, points);
        for (int64_t group = fromGroup; group < toGroup; ++group) {
            MultiplyPoints(p, points, tiles.count(), f.group(group), products);
            TransformOutput(p, products, tiles, sums);
            for (int64_t block = 0; block < groupFilters; block += kLanes)
                StoreBand(p, sums + block, groupFilters, group * groupFilters + block, place);
        }
    };
    const auto bands = [&](int64_t fromGroup, int64_t toGroup) {
        for (int64_t bandRow = 0; bandRow < rows; bandRow += p.bandRows)
            for (int64_t column = 0; column < p.sumsWidth; column += p.bandColumns)
                band(bandRow, column, fromGroup, toGroup);
    };
    const int64_t filterBytes =
        (u.lastGroup - u.firstGroup) * groupFilters * g.channels * kPoints * static_cast<int64_t>(sizeof(float));
    if (filterBytes > kCachedFilterBytes)
        for (int64_t group = u.firstGroup; group < u.lastGroup; ++group) bands(group, group + 1);
    else
        bands(u.firstGroup, u.lastGroup);
}

#else

void ConvolveTransformedUnit(const BlockedPlan&, int64_t, bool, float*, float*) {}

#endif

}  // namespace HWY_NAMESPACE
}  // namespace onnxgraph
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace onnxgraph {

HWY_EXPORT(ConvolveTransformedUnit);

std::array<float, DirectFilters::transformPoints> transformedFilter(const float* taps) {
    constexpr int outer = static_cast<int>(transformOutputs) + 2;
    static constexpr double transform[outer][3] = {{1.0 / 4, 0, 0},
                                                   {-1.0 / 6, -1.0 / 6, -1.0 / 6},
                                                   {-1.0 / 6, 1.0 / 6, -1.0 / 6},
                                                   {1.0 / 24, 1.0 / 12, 1.0 / 6},
                                                   {1.0 / 24, -1.0 / 12, 1.0 / 6},
                                                   {0, 0, 1}};
    double half[outer][3] = {};  // G g
    for (int i = 0; i < outer; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) half[i][j] += transform[i][k] * taps[k * 3 + j];
    std::array<float, DirectFilters::transformPoints> points{};
    for (int i = 0; i < outer; ++i)
        for (int j = 0; j < outer; ++j) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) sum += half[i][k] * transform[j][k];
            points[static_cast<size_t>(i * outer + j)] = static_cast<float>(sum);
        }
    return points;
}

int64_t transformScratchFloats(const BlockedPlan& plan) {
    const int64_t tiles = plan.bandRows / transformOutputs * (plan.bandColumns / transformOutputs);
    const int64_t groupFilters = plan.filters->groupFilters();
    return DirectFilters::transformPoints * tiles * (plan.g->channels + groupFilters) +
           plan.bandRows * plan.bandColumns * groupFilters;
}

void convolveTransformedUnit(const BlockedPlan& plan, int64_t unit, bool fill, float* planes, float* scratch) {
    HWY_DYNAMIC_DISPATCH(ConvolveTransformedUnit)(plan, unit, fill, planes, scratch);
}

}  // namespace onnxgraph
#endif
