#pragma once

// A 2-D convolution of one group computed straight from its input, without
// an im2col matrix: each thread copies the input rows under a block of
// output rows into planes of its own, padded with zeros (for a stride of s,
// s x s planes, one per phase of rows and columns, so that every tap reads
// a contiguous run), and runs tiles of filters times vectors of positions
// over them, a tap being a fixed offset into a plane. The filters' shift
// (the bias with a batch normalisation folded in at load), a residual added
// to the output and a Relu are applied as each tile is stored. Filters laid
// out in groups run over whole blocks of channels instead (see
// BlockedConvolution.h).

#include <cstddef>
#include <cstdint>
#include <hwy/aligned_allocator.h>
#include <memory>
#include <vector>

namespace onnxgraph {

struct DirectGeometry {
    int64_t batch = 0, channels = 0, filters = 0;
    int64_t inHeight = 0, inWidth = 0, outHeight = 0, outWidth = 0;
    int64_t kernelHeight = 1, kernelWidth = 1, strideHeight = 1, strideWidth = 1, padTop = 0, padLeft = 0;
};

// Constant filters [filters, channels, kernel height, kernel width] in tiles
// of tileFilters filters: in a tile, channel by channel and tap by tap, the
// tile's weights side by side (the last tile filled out with zeros). Each
// filter's shift is the bias, or for a folded normalisation
// bias * factor + shift, the weights then scaled by the factor.
// Filters whose columns step by one or two, whose channels come in whole
// blocks of blockLanes and whose filters in whole pairs of blocks are laid
// out in groups instead, where the processor has the blocked kernels (see
// BlockedConvolution.h): a group of groupFilters() filters holds, block of
// channels by block, tap by tap and channel by channel, the group's weights
// side by side. 3x3 filters of that kind at unit strides are kept
// transformed for the 4x4-output minimal filtering instead (see
// WinogradConvolution.h): a group holds, for each of the 36 points of the
// transform, block of channels by block and channel by channel, the group's
// transformed weights side by side.
class DirectFilters {
public:
    static constexpr int64_t tileFilters = 8;
    static constexpr int64_t blockLanes = 16;

    // `bias`, `factor` and `shift` (one per filter) may be null.
    static std::shared_ptr<const DirectFilters> pack(const float* weights, int64_t filters, int64_t channels,
                                                     int64_t kernelHeight, int64_t kernelWidth, const float* bias,
                                                     const float* factor, const float* shift, int64_t strideHeight,
                                                     int64_t strideWidth);

    // Filters per group of the blocked layout, 0 for tiles.
    int64_t groupFilters() const { return groupFilters_; }
    // Whether the groups hold transformed 3x3 filters, for unit strides only.
    bool transformed() const { return transformed_; }
    const float* group(int64_t index) const { return weights_.get() + index * groupFilters_ * channels_ * groupTaps_; }
    // Points of the 4x4-output transform of a 3x3 filter (6 x 6).
    static constexpr int64_t transformPoints = 36;

    int64_t filters() const { return filters_; }
    int64_t channels() const { return channels_; }
    int64_t kernelHeight() const { return kernelHeight_; }
    int64_t kernelWidth() const { return kernelWidth_; }
    int64_t tiles() const { return (filters_ + tileFilters - 1) / tileFilters; }
    const float* tile(int64_t index) const {
        return weights_.get() + index * tileFilters * channels_ * kernelHeight_ * kernelWidth_;
    }
    const float* shifts() const { return shifts_.data(); }
    size_t bytes() const { return (weightCount_ + shifts_.size()) * sizeof(float); }

private:
    int64_t filters_ = 0, channels_ = 0, kernelHeight_ = 0, kernelWidth_ = 0, groupFilters_ = 0;
    int64_t groupTaps_ = 0;  // weights per filter and channel in a group: the taps, or the transform's points
    bool transformed_ = false;
    hwy::AlignedFreeUniquePtr<float[]> weights_;  // aligned to a vector, as the blocked kernels load them
    size_t weightCount_ = 0;
    std::vector<float> shifts_;
};

// What one call convolves, as directConvolution takes it.
struct DirectOperands {
    const DirectFilters* filters;
    const DirectGeometry* g;
    const float* x;
    float* y;
    const float* residual;
    bool relu;
};

// y = relu?(x * filters + shift + residual) over the batch, y and residual
// (or null) [batch, filters, outHeight, outWidth], x [batch, channels,
// inHeight, inWidth], all contiguous. Split over the run's thread budget by
// blocks of output rows and groups of filters.
void directConvolution(const DirectFilters& filters, const DirectGeometry& geometry, const float* x, float* y,
                       const float* residual, bool relu);

}  // namespace onnxgraph
