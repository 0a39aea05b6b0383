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
// Transformed filter bytes a unit keeps in the second cache level while
// its bands run over them; more, and it runs every band for one group of
// filters before the next, transforming each band's input again.
constexpr int64_t kCachedFilterBytes = int64_t(1) << 20;

// The band's input, `pairs` pairs of rows from plane row `bandRow`, as the
// transform's points: B^T d B for each 4x4 block d of positions (2 apart),
// B^T = [1 0 -1 0; 0 1 1 0; 0 -1 1 0; 0 1 0 -1], a block of channels per
// vector. `points` is [point][block of channels][tile][lane].
void TransformInput(const BlockedPlan& p, const float* HWY_RESTRICT planes, int64_t bandRow, int64_t pairs,
                    int64_t tiles, float* HWY_RESTRICT points) {
    const D d;
    const int64_t channelBlocks = p.g->channels / kLanes, perRow = p.sumsWidth / transformOutputs;
    const int64_t rowFloats = p.planeWidth * kLanes, pointStride = channelBlocks * tiles * kLanes;
    for (int64_t block = 0; block < channelBlocks; ++block) {
        const float* plane = planes + block * p.planeLength;
        float* out = points + block * tiles * kLanes;
        for (int64_t a = 0; a < pairs; ++a) {
            const float* top = plane + (bandRow + 2 * a) * rowFloats;
            for (int64_t b = 0; b < perRow; ++b) {
                const float* at = top + 2 * b * kLanes;
                V t[4][4];
#pragma GCC unroll 4
                for (int j = 0; j < 4; ++j) {
                    const V d0 = hn::Load(d, at + j * kLanes), d1 = hn::Load(d, at + rowFloats + j * kLanes);
                    const V d2 = hn::Load(d, at + 2 * rowFloats + j * kLanes);
                    const V d3 = hn::Load(d, at + 3 * rowFloats + j * kLanes);
                    t[0][j] = hn::Sub(d0, d2);
                    t[1][j] = hn::Add(d1, d2);
                    t[2][j] = hn::Sub(d2, d1);
                    t[3][j] = hn::Sub(d1, d3);
                }
                float* o = out + (a * perRow + b) * kLanes;
#pragma GCC unroll 4
                for (int i = 0; i < 4; ++i) {
                    hn::Store(hn::Sub(t[i][0], t[i][2]), d, o + (4 * i) * pointStride);
                    hn::Store(hn::Add(t[i][1], t[i][2]), d, o + (4 * i + 1) * pointStride);
                    hn::Store(hn::Sub(t[i][2], t[i][1]), d, o + (4 * i + 2) * pointStride);
                    hn::Store(hn::Sub(t[i][1], t[i][3]), d, o + (4 * i + 3) * pointStride);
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

// Each tile's 16 products per filter back to its 2x2 outputs, A^T m A with
// A^T = [1 1 1 0; 0 1 -1 -1], into the band's sums ([row][column][filter],
// rows sumsWidth apart) as StoreBand takes them.
void TransformOutput(const BlockedPlan& p, const float* HWY_RESTRICT products, int64_t pairs, int64_t tiles,
                     float* HWY_RESTRICT sums) {
    const D d;
    const int64_t groupFilters = p.filters->groupFilters(), perRow = p.sumsWidth / transformOutputs;
    const int64_t rowFloats = p.sumsWidth * groupFilters, pointStride = tiles * groupFilters;
    for (int64_t a = 0; a < pairs; ++a)
        for (int64_t b = 0; b < perRow; ++b) {
            const float* m = products + (a * perRow + b) * groupFilters;
            float* out = sums + 2 * a * rowFloats + 2 * b * groupFilters;
            for (int64_t block = 0; block < groupFilters; block += kLanes) {
                V s[2][4];
#pragma GCC unroll 4
                for (int j = 0; j < 4; ++j) {
                    const V m0 = hn::Load(d, m + j * pointStride + block);
                    const V m1 = hn::Load(d, m + (4 + j) * pointStride + block);
                    const V m2 = hn::Load(d, m + (8 + j) * pointStride + block);
                    const V m3 = hn::Load(d, m + (12 + j) * pointStride + block);
                    s[0][j] = hn::Add(hn::Add(m0, m1), m2);
                    s[1][j] = hn::Sub(hn::Sub(m1, m2), m3);
                }
#pragma GCC unroll 2
                for (int i = 0; i < 2; ++i) {
                    hn::Store(hn::Add(hn::Add(s[i][0], s[i][1]), s[i][2]), d, out + i * rowFloats + block);
                    hn::Store(hn::Sub(hn::Sub(s[i][1], s[i][2]), s[i][3]), d,
                              out + i * rowFloats + groupFilters + block);
                }
            }
        }
}

void ConvolveTransformedUnit(const BlockedPlan& p, int64_t unit, bool fill, float* planes, float* scratch) {
    const DirectGeometry& g = *p.g;
    const DirectFilters& f = *p.filters;
    const int64_t groupFilters = f.groupFilters(), groups = f.filters() / groupFilters;
    const int64_t groupSet = unit % p.unitGroups, rowBlock = unit / p.unitGroups % p.rowBlocks,
                  n = unit / (p.unitGroups * p.rowBlocks);
    const int64_t firstRow = rowBlock * p.rowsPerBlock, rows = std::min(p.rowsPerBlock, g.outHeight - firstRow);
    // The last block's odd row is summed with one past the output's.
    if (fill) FillPlanes(p, p.x + n * g.channels * g.inHeight * g.inWidth, firstRow, rows + rows % 2, planes);

    const int64_t perRow = p.sumsWidth / transformOutputs, mostTiles = p.bandRows / 2 * perRow;
    float* points = scratch;
    float* products = points + kPoints * g.channels * mostTiles;
    float* sums = products + kPoints * mostTiles * groupFilters;
    const auto band = [&](int64_t bandRow, int64_t firstGroup, int64_t lastGroup) {
        const int64_t bandRows = std::min(p.bandRows, rows - bandRow), pairs = (bandRows + 1) / 2;
        const int64_t tiles = pairs * perRow;
        TransformInput(p, planes, bandRow, pairs, tiles, points);
        for (int64_t group = firstGroup; group < lastGroup; ++group) {
            MultiplyPoints(p, points, tiles, f.group(group), products);
            TransformOutput(p, products, pairs, tiles, sums);
            for (int64_t block = 0; block < groupFilters; block += kLanes)
                StoreBand(p, sums + block, groupFilters, group * groupFilters + block, n, firstRow + bandRow,
                          bandRows);
        }
    };
    const int64_t firstGroup = groupSet * p.groupsPerUnit, lastGroup = std::min(groups, firstGroup + p.groupsPerUnit);
    const int64_t filterBytes =
        (lastGroup - firstGroup) * groupFilters * g.channels * kPoints * static_cast<int64_t>(sizeof(float));
    if (filterBytes > kCachedFilterBytes && lastGroup - firstGroup > 1) {
        for (int64_t group = firstGroup; group < lastGroup; ++group)
            for (int64_t bandRow = 0; bandRow < rows; bandRow += p.bandRows) band(bandRow, group, group + 1);
    } else {
        for (int64_t bandRow = 0; bandRow < rows; bandRow += p.bandRows) band(bandRow, firstGroup, lastGroup);
    }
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
    static constexpr double transform[4][3] = {{1, 0, 0}, {0.5, 0.5, 0.5}, {0.5, -0.5, 0.5}, {0, 0, 1}};
    double half[4][3] = {};  // G g
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) half[i][j] += transform[i][k] * taps[k * 3 + j];
    std::array<float, DirectFilters::transformPoints> points{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) sum += half[i][k] * transform[j][k];
            points[static_cast<size_t>(i * 4 + j)] = static_cast<float>(sum);
        }
    return points;
}

int64_t transformScratchFloats(const BlockedPlan& plan) {
    const int64_t tiles = plan.bandRows / 2 * (plan.sumsWidth / transformOutputs);
    const int64_t groupFilters = plan.filters->groupFilters();
    return DirectFilters::transformPoints * tiles * (plan.g->channels + groupFilters) +
           plan.bandRows * plan.sumsWidth * groupFilters;
}

void convolveTransformedUnit(const BlockedPlan& plan, int64_t unit, bool fill, float* planes, float* scratch) {
    HWY_DYNAMIC_DISPATCH(ConvolveTransformedUnit)(plan, unit, fill, planes, scratch);
}

}  // namespace onnxgraph
#endif
