#pragma once

#include "Vokaline/Diarizer/Core/VDSPOperations.h"

#include <optional>
#include <vector>

namespace vokaline {

// The unit-length mean of the embeddings as long as the first one (others are
// passed over), summed and divided in single precision; none when there is no
// embedding or the first one is empty. `embeddingOf` maps an item to its
// embedding, so speakers' raw lists and plain vectors share the rule.
template <class Items, class EmbeddingOf>
std::optional<std::vector<float>> unitMean(const Items& items, EmbeddingOf embeddingOf) {
    if (std::empty(items)) return std::nullopt;
    const std::vector<float>& first = embeddingOf(*std::begin(items));
    if (first.empty()) return std::nullopt;
    const size_t dimension = first.size();
    std::vector<float> sum(dimension, 0.0f);
    float count = 0;
    for (const auto& item : items) {
        const std::vector<float>& embedding = embeddingOf(item);
        if (embedding.size() != dimension) continue;
        for (size_t i = 0; i < dimension; ++i) sum[i] += embedding[i];
        count += 1;
    }
    for (float& value : sum) value /= count;
    return VDSPOperations::l2Normalize(sum);
}

// alpha × a + (1 − alpha) × b, element by element, at unit length; the two
// have the same length.
std::vector<float> unitBlend(const std::vector<float>& a, const std::vector<float>& b, float alpha);

}  // namespace vokaline
