#pragma once

// A layer normalisation over the last axis merged into the products that
// read it: its scale, bias and epsilon as the merged node keeps them, and the
// rows it gives, made block by block while a product copies them into tiles
// (see RowSource) or all at once for the ways that read them in place.

#include "Platform/ONNX/Detail/Kernel.h"
#include "Platform/ONNX/Detail/PackedProduct.h"

#include <cstdint>
#include <vector>

namespace onnxgraph {

class RowNormalization {
public:
    // From the merged node's inputs `scaleIndex` (float32 constant, one value
    // per column) and scaleIndex + 1 (the same, or absent) and its attribute
    // norm_epsilon; empty when the node has no input `scaleIndex`.
    static RowNormalization fromNode(const NodeInfo& info, size_t scaleIndex);

    bool present() const { return !gamma_.empty(); }
    int64_t width() const { return static_cast<int64_t>(gamma_.size()); }

    // Rows of `x` (width() values each, one after another) normalised as
    // they are made.
    struct Rows {
        const RowNormalization* normalization;
        const float* x;
    };
    RowSource source(const Rows& rows) const;
    // x normalised into a tensor of its shape; fails as LayerNormalization
    // does when x is not float32 or its last axis is not width() long.
    Tensor normalized(const Tensor& x) const;
    // Fails unless x can be normalised (see normalized).
    void check(const Tensor& x) const;

private:
    std::vector<float> gamma_, beta_;
    double epsilon_ = 1e-5;
};

}  // namespace onnxgraph
