#pragma once

#include "Vokaline/Hub/Catalogue/Repo.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace vokaline {

// The chunk lengths in which the English Nemotron model is published; the raw
// value is the length in milliseconds.
enum class NemotronChunkSize : int64_t { ms2240 = 2240, ms1120 = 1120, ms560 = 560 };

inline constexpr std::array<NemotronChunkSize, 3> allNemotronChunkSizes = {
    NemotronChunkSize::ms2240, NemotronChunkSize::ms1120, NemotronChunkSize::ms560};

inline int64_t rawValue(NemotronChunkSize size) { return static_cast<int64_t>(size); }

// The case with that length; none for any other number.
std::optional<NemotronChunkSize> nemotronChunkSize(int64_t rawValue);

// The catalogue row holding the models of that chunk length.
Repo repoFor(NemotronChunkSize size);

// The hub subfolder, "nemotron_coreml_560ms".
std::string subdirectory(NemotronChunkSize size);

}  // namespace vokaline
