#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vokaline {

// Continuous integrate-and-fire: weighted encoder frames are summed until the
// running weight reaches 1.0, and each crossing emits one acoustic embedding.
struct ParaformerCif {
    ParaformerCif() = delete;

    // `rows` holds the frames one after another, `dim` values each (512 when
    // `dim` is 0), one weight per frame in `alphas`. Weights and sums are
    // 32-bit floats; a frame fires at most once, and after the last frame a
    // silent frame of weight 0.45 may fire what is left.
    static std::vector<std::vector<float>> integrateAndFire(std::span<const float> rows, int64_t dim,
                                                            std::span<const float> alphas);
};

}  // namespace vokaline
