/*
 * Runs continuous integrate-and-fire over encoder frames. Each frame's weight is added to a
 * running sum, and while the sum stays below cifThreshold the frame is added to the accumulator
 * scaled by its weight. At a crossing the frame is split between the embedding that fires and the
 * next one.
 */
#include "Vokaline/ASR/Paraformer/ParaformerCif.h"

#include "Vokaline/ASR/Paraformer/ParaformerConfig.h"

#include <algorithm>
#include <cblas.h>

namespace vokaline {

std::vector<std::vector<float>> ParaformerCif::integrateAndFire(std::span<const float> rows, int64_t dim,
                                                                std::span<const float> alphas) {
    // A dim of zero or below falls back to encoderDim.
    const auto width = static_cast<size_t>(dim > 0 ? dim : ParaformerConfig::encoderDim);
    // Frames beyond either the weights or the whole rows are ignored, so neither span is read past
    // its end.
    const size_t frames = std::min(alphas.size(), rows.size() / width);
    std::vector<std::vector<float>> fired;
    std::vector<float> accumulator(width, 0.0f);
    float sum = 0.0f;
    const auto n = static_cast<int>(width);
    for (size_t t = 0; t < frames; ++t) {
        const float weight = alphas[t];
        const float* h = rows.data() + t * width;
        sum += weight;
        if (sum < ParaformerConfig::cifThreshold) {
            cblas_saxpy(n, weight, h, 1, accumulator.data(), 1);
            continue;
        }
        // Worked example: a sum of 0.7 plus a weight of 0.5 gives 1.2 and a residual of 0.2. So
        // 0.3 of this frame completes the embedding, 0.2 starts the next, and the sum restarts at
        // 0.2.
        const float residual = sum - ParaformerConfig::cifThreshold;
        cblas_saxpy(n, weight - residual, h, 1, accumulator.data(), 1);
        fired.push_back(std::move(accumulator));
        accumulator.assign(width, 0.0f);
        cblas_saxpy(n, residual, h, 1, accumulator.data(), 1);
        sum = residual;
    }
    // The silent tail frame adds nothing to the accumulator, only its weight.
    sum += ParaformerConfig::cifTailThreshold;
    // For example, a leftover sum of 0.6 plus 0.45 is 1.05, so the partial accumulator fires; a
    // leftover of 0.5 gives 0.95 and is dropped.
    if (sum >= ParaformerConfig::cifThreshold) fired.push_back(std::move(accumulator));
    return fired;
}

}  // namespace vokaline
