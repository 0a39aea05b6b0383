#pragma once

// The 3x3 convolution at unit strides over blocks of channels, by minimal
// filtering (Winograd's F(4x4, 3x3)): each 4x4 block of output positions
// comes from the 6x6 block of input under it, turned by a fixed transform
// into 36 points; each point is then a product of the positions' channels
// with the filters' transformed weights (36 multiplies where the direct sum
// takes 144), and a second transform turns the 36 points of each filter
// back into its 4x4 outputs. The products run on the blocked tiles (filters
// across the lanes), so that this is the blocked convolution with 4 times
// fewer multiplies; the transforms' additions cost about as much as the
// planes' copy. Their coefficients (up to 8 and down to 1/24) cost some of
// the direct sum's precision: the speaker embedding network's outputs still
// agree with another runtime's direct sums to about 2e-6 of the largest. A
// unit copies its input rows into blocked planes as the blocked convolution
// does and, band of rows by band, transforms them, multiplies them by each
// group of filters, transforms the products back and stores them with the
// shift, the residual and the Relu.

#include "Platform/ONNX/Detail/BlockedConvolution.h"

#include <array>
#include <cstdint>

namespace onnxgraph {

// The 36 transformed weights (6 x 6, row by row) of a 3x3 filter's taps
// (row by row): G g G^T, with G = [1/4 0 0; -1/6 -1/6 -1/6; -1/6 1/6 -1/6;
// 1/24 1/12 1/6; 1/24 -1/12 1/6; 0 0 1].
std::array<float, DirectFilters::transformPoints> transformedFilter(const float* taps);

// Output positions of a block of the transform along each side.
constexpr int64_t transformOutputs = 4;

// Floats of the scratch a unit uses for one band: its input's transformed
// points, their products with one group of filters and the band's outputs.
// The plan's bandRows and bandColumns come in whole blocks; its sumsWidth is
// the output's columns rounded up to whole blocks.
int64_t transformScratchFloats(const BlockedPlan& plan);

// One unit of `plan` over transformed filters, as convolveBlockedUnit,
// with `scratch` of transformScratchFloats aligned to a vector. The unit's
// rows come in whole blocks but in the last block of rows, and the planes
// hold them whole (the rows past the output's are summed and not stored).
void convolveTransformedUnit(const BlockedPlan& plan, int64_t unit, bool fill, float* planes, float* scratch);

}  // namespace onnxgraph
