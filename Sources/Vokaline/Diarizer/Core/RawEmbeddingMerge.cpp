/*
 * Concatenates two embedding lists and, past a capacity, keeps only the most recent entries.
 */
#include "Vokaline/Diarizer/Core/RawEmbeddingMerge.h"

#include <algorithm>

namespace vokaline {

std::vector<RawEmbedding> mergeRawEmbeddings(const std::vector<RawEmbedding>& first,
                                             const std::vector<RawEmbedding>& second, size_t capacity) {
    // A capacity of 0 is raised to 1, so a non-empty merge always keeps at least one entry.
    capacity = std::max<size_t>(capacity, 1);
    std::vector<RawEmbedding> merged = first;
    merged.insert(merged.end(), second.begin(), second.end());
    // Example: capacity 2 and entries at times 1, 3, 2 sort to 3, 2, 1, and the entries at 3 and 2
    // remain.
    if (merged.size() > capacity) {
        std::stable_sort(merged.begin(), merged.end(),
                         [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp > b.timestamp; });
        merged.erase(merged.begin() + static_cast<std::ptrdiff_t>(capacity), merged.end());
    }
    return merged;
}

}  // namespace vokaline
