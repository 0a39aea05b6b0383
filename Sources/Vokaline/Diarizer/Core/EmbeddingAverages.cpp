/*
 * Blends two embeddings linearly and rescales the result to unit length; the loop runs over `a`'s
 * length.
 */
#include "Vokaline/Diarizer/Core/EmbeddingAverages.h"

namespace vokaline {

std::vector<float> unitBlend(const std::vector<float>& a, const std::vector<float>& b, float alpha) {
    std::vector<float> blended(a.size());
    for (size_t i = 0; i < a.size(); ++i) blended[i] = alpha * a[i] + (1 - alpha) * b[i];
    return VDSPOperations::l2Normalize(blended);
}

}  // namespace vokaline
