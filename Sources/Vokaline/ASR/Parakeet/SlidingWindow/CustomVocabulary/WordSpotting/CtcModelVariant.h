#pragma once

#include "Vokaline/Hub/Catalogue/Repo.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vokaline {

// The two CTC models of context biasing.
enum class CtcModelVariant { ctc110m, ctc06b };

inline constexpr std::array<CtcModelVariant, 2> allCtcModelVariants = {CtcModelVariant::ctc110m,
                                                                       CtcModelVariant::ctc06b};

// "ctc110m", "ctc06b".
std::string rawValue(CtcModelVariant variant);
// Exactly one of the raw values (case-sensitive); none for any other text.
std::optional<CtcModelVariant> ctcModelVariant(std::string_view rawValue);
// Repo::parakeetCtc110m, Repo::parakeetCtc06b.
Repo repository(CtcModelVariant variant);
// "Parakeet CTC 110M (hybrid)", "Parakeet CTC 0.6B (pure)".
std::string displayName(CtcModelVariant variant);

}  // namespace vokaline
