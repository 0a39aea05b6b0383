#pragma once

// The 3x3 convolution at unit strides over blocks of channels, by minimal
// filtering (Winograd's F(2x2, 3x3)): each 2x2 block of output positions
// comes from the 4x4 block of input under it, turned by a fixed transform
// into 16 points; each point is then a product of the positions' channels
// with the filters' transformed weights (16 products of 1 multiply where the
// direct sum takes 36), and a second transform turns the 16 points of each
// filter back into its 2x2 outputs. The products run on the blocked tiles
// (filters across the lanes), so that this is the blocked convolution with
// 2.25 times fewer multiplies; the transforms' few additions cost about as
// much as the planes' copy. A unit copies its input rows into blocked planes
// as the blocked convolution does and, band of rows by band, transforms
// them, multiplies them by each group of filters, transforms the products
// back and stores them with the shift, the residual and the Relu.

#include "Platform/ONNX/Detail/BlockedConvolution.h"

#include <array>
#include <cstdint>

namespace onnxgraph {

// The 16 transformed weights (4 x 4, row by row) of a 3x3 filter's taps
// (row by row): G g G^T, with G = [1 0 0; 1/2 1/2 1/2; 1/2 -1/2 1/2; 0 0 1].
std::array<float, DirectFilters::transformPoints> transformedFilter(const float* taps);

// Output positions of a block of the transform along each side.
constexpr int64_t transformOutputs = 2;

// Floats of the scratch a unit uses for one band: its input's transformed
// points, their products with one group of filters and the band's outputs.
// The plan's bandRows are even; its sumsWidth the output's columns rounded
// up to whole blocks.
int64_t transformScratchFloats(const BlockedPlan& plan);

// One unit of `plan` over transformed filters, as convolveBlockedUnit,
// with `scratch` of transformScratchFloats aligned to a vector. The unit's
// rows are even but in the last block of rows, and the planes hold a whole
// block's rows (the rows past the output's are summed and not stored).
void convolveTransformedUnit(const BlockedPlan& plan, int64_t unit, bool fill, float* planes, float* scratch);

}  // namespace onnxgraph
