#pragma once

// The direct convolution over channels in blocks of DirectFilters::blockLanes,
// its output columns one or two input columns apart: each thread copies the
// input rows under a block of output rows into planes of its own, position
// by position with a block's channels side by side, and runs tiles of filter
// blocks (filters across the vector lanes) times a few positions over them,
// one input broadcast per channel, position and tap. Every load is then
// aligned, and the weights a tile reads in one pass over a few blocks of
// channels stay in the first cache level while a band of positions runs over
// them; the band's sums are put aside between passes and stored, with the
// shift, the residual and the Relu, once every channel is in.

#include "Platform/ONNX/Detail/DirectConvolution.h"

#include <algorithm>
#include <cstdint>

namespace onnxgraph {

// Positions a tile of `filterBlocks` blocks of filters (4 or 2) sums at
// once: its sums and one vector of weights per block take all but a few of
// the 32 vector registers.
constexpr int64_t blockedTilePositions(int64_t filterBlocks) { return filterBlocks == 4 ? 6 : 12; }

// What every unit of one call shares: a unit is one batch item's block of
// output rows for groupsPerUnit of the filters' groups.
struct BlockedPlan : DirectOperands {
    int64_t rowsPerBlock, rowBlocks, groupsPerUnit;
    int64_t unitGroups;         // units per block of rows: the groups of filters, groupsPerUnit at a time
    int64_t planeWidth;         // input columns under a row of output, with the padding
    int64_t sumsWidth;          // positions of a band's sums per output row: the plane's at unit strides
    int64_t planeLength;        // floats of one block of channels' plane, with room for a tile's reads past its end
    int64_t bandRows;           // output rows whose sums are kept at once
    int64_t bandColumns;        // transformed: output columns (whole blocks) whose sums are kept at once
    int64_t blocksPerPass;      // blocks of channels one pass of a tile sums before its sums are put aside
    const int64_t* tapOffsets;  // per tap: its row and column offsets in a plane, in floats
};

// `value` rounded up to a whole multiple of `step`.
constexpr int64_t roundedUpTo(int64_t value, int64_t step) { return (value + step - 1) / step * step; }

// Where one unit of a plan lies: its batch item, its output rows
// [firstRow, firstRow + rows) (rowBlock-th block) and its groups of filters
// [firstGroup, lastGroup).
struct BlockedUnit {
    int64_t n, rowBlock, firstRow, rows, firstGroup, lastGroup;
};

inline BlockedUnit blockedUnit(const BlockedPlan& plan, int64_t unit) {
    const int64_t groups = plan.filters->filters() / plan.filters->groupFilters();
    const int64_t groupSet = unit % plan.unitGroups, rowBlock = unit / plan.unitGroups % plan.rowBlocks;
    const int64_t firstRow = rowBlock * plan.rowsPerBlock, firstGroup = groupSet * plan.groupsPerUnit;
    return {unit / (plan.unitGroups * plan.rowBlocks),
            rowBlock,
            firstRow,
            std::min(plan.rowsPerBlock, plan.g->outHeight - firstRow),
            firstGroup,
            std::min(groups, firstGroup + plan.groupsPerUnit)};
}

// Floats of the sums a unit keeps for one band of one group of filters.
int64_t blockedSumFloats(const BlockedPlan& plan);

// Lanes of the blocked layout on this processor (DirectFilters::blockLanes),
// or 0 where its kernels are not built for the processor's instruction set.
int64_t blockedLanes();

// One unit, with `planes` of the plan's channels times planeLength floats
// and `sums` of blockedSumFloats, both aligned to a vector. Without `fill`,
// the planes already hold the unit's input rows (the unit before it on this
// thread had the same rows, for other filters).
void convolveBlockedUnit(const BlockedPlan& plan, int64_t unit, bool fill, float* planes, float* sums);

}  // namespace onnxgraph
