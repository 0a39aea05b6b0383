#pragma once

#include "Vokaline/Diarizer/Core/RawEmbedding.h"

#include <vector>

namespace vokaline {

// The first list's entries followed by the second's. Above `capacity` (taken
// as at least 1) the entries are ordered newest first, equal times keeping
// their order, and the newest `capacity` are kept.
std::vector<RawEmbedding> mergeRawEmbeddings(const std::vector<RawEmbedding>& first,
                                             const std::vector<RawEmbedding>& second, size_t capacity);

}  // namespace vokaline
