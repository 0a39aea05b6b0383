// Compiled once per instruction set by Highway's foreach_target; the entry
// points at the end pick the best one the processor supports.
#undef HWY_TARGET_INCLUDE
// Highway's foreach_target includes the file named here again for each enabled target, so this
// path must stay the file's own include path.
#define HWY_TARGET_INCLUDE "Platform/ONNX/BlockedConvolution.cpp"
// clang-format off
#include <hwy/foreach_target.h>  // must precede highway.h
#include <hwy/highway.h>
// clang-format on

#include "Platform/ONNX/Detail/BlockedConvolution.h"

#include "Platform/ONNX/Detail/BlockedKernels-inl.h"

#include <algorithm>
#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace onnxgraph {
namespace HWY_NAMESPACE {

#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3

using namespace blocked;

// Convolves one unit: batch item u.n, output rows from firstRow for `rows` rows, and groups from
// u.firstGroup to u.lastGroup. Only when `fill` is set does it first lay the item's input rows
// into `planes`; otherwise `planes` must already hold them.
void ConvolveBlockedUnit(const BlockedPlan& p, int64_t unit, bool fill, float* planes, float* sums) {
    const DirectGeometry& g = *p.g;
    const DirectFilters& f = *p.filters;
    const BlockedUnit u = blockedUnit(p, unit);
    const int64_t n = u.n, firstRow = u.firstRow, rows = u.rows;
    if (fill) FillPlanes(p, p.x + n * g.channels * g.inHeight * g.inWidth, firstRow, rows, planes);

    // `most` takes the four-block bound only when there are exactly four filter blocks; every
    // other count takes the two-block one.
    const int64_t filterBlocks = f.groupFilters() / kLanes, tapCount = g.kernelHeight * g.kernelWidth;
    const int64_t channelBlocks = g.channels / kLanes, most = filterBlocks == 4 ? kMostPositions<4> : kMostPositions<2>;
    const int64_t blockWeights = tapCount * kLanes * f.groupFilters();
    const int64_t planeWidth = p.planeWidth, sumsWidth = p.sumsWidth;
    const bool unitStrides = g.strideHeight == 1 && g.strideWidth == 1;
    // Output rows go in bands of p.bandRows, because `sums` holds one band (see blockedSumFloats);
    // the last band may be shorter.
    for (int64_t bandRow = 0; bandRow < rows; bandRow += p.bandRows) {
        const int64_t bandRows = std::min(p.bandRows, rows - bandRow);
        for (int64_t group = u.firstGroup; group < u.lastGroup; ++group) {
            const float* weights = f.group(group);
            // Channel blocks run in passes of p.blocksPerPass. The last tile argument is false
            // only for the first pass, so later passes are told that these sums already hold
            // earlier channels.
            for (int64_t block = 0; block < channelBlocks; block += p.blocksPerPass) {
                const int64_t passBlocks = std::min(p.blocksPerPass, channelBlocks - block);
                const float* x = planes + block * p.planeLength;
                const float* w = weights + block * blockWeights;
                // Tiles of `positions` positions from plane position `at`,
                // their sums from sums position `to`.
                const auto run = [&](int64_t at, int64_t to, int64_t positions, int64_t stride) {
                    // Each tile takes at most `most` positions. For example, with most = 8, twenty
                    // positions run as tiles of 8, 8 and 4. The plane offset is scaled by kLanes
                    // values per position, and the sums offset by groupFilters.
                    for (int64_t q = 0; q < positions; q += most) {
                        const int64_t count = std::min(most, positions - q);
                        TileOf(filterBlocks, count, stride)(x + (at + q * stride) * kLanes, passBlocks, p.planeLength,
                                                            p.tapOffsets, tapCount, w,
                                                            sums + (to + q) * f.groupFilters(), block > 0);
                    }
                };
                // At unit strides the band's rows run as one (the plane's
                // columns past the output's are summed and not stored);
                // otherwise row by row.
                if (unitStrides)
                    run(bandRow * planeWidth, 0, bandRows * planeWidth, 1);
                else
                    for (int64_t r = 0; r < bandRows; ++r)
                        run(g.strideHeight * (bandRow + r) * planeWidth, r * sumsWidth, g.outWidth, g.strideWidth);
            }
            // Only after every channel pass is a band complete. Each filter block b is stored from
            // sums offset b * kLanes, with a stride of groupFilters, into output filter group *
            // groupFilters + b * kLanes.
            for (int64_t b = 0; b < filterBlocks; ++b)
                StoreBand(p, sums + b * kLanes, f.groupFilters(), group * f.groupFilters() + b * kLanes,
                          {n, firstRow + bandRow, bandRows, 0, g.outWidth, sumsWidth});
        }
    }
}

int64_t BlockedLanes() { return kLanes; }

#else

void ConvolveBlockedUnit(const BlockedPlan&, int64_t, bool, float*, float*) {}
// On targets below AVX-512, or off x86, there are no lanes and no work.
int64_t BlockedLanes() { return 0; }

#endif

}  // namespace HWY_NAMESPACE
}  // namespace onnxgraph
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace onnxgraph {

HWY_EXPORT(ConvolveBlockedUnit);
HWY_EXPORT(BlockedLanes);

// Floats the caller must give as `sums`: one band of positions with groupFilters values each. For
// example, 4 rows × 64 × 32 = 8192.
int64_t blockedSumFloats(const BlockedPlan& plan) {
    return plan.bandRows * plan.sumsWidth * plan.filters->groupFilters();
}

int64_t blockedLanes() { return HWY_DYNAMIC_DISPATCH(BlockedLanes)(); }

void convolveBlockedUnit(const BlockedPlan& plan, int64_t unit, bool fill, float* planes, float* sums) {
    HWY_DYNAMIC_DISPATCH(ConvolveBlockedUnit)(plan, unit, fill, planes, sums);
}

}  // namespace onnxgraph
#endif
