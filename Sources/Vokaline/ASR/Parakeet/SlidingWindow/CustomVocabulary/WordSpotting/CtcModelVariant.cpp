/*
 * Maps a CTC model variant to its raw string, hub repository and display name, and parses the raw
 * string back. Each forward mapping tests only for ctc110m, so every other value gets the ctc06b
 * answer.
 */
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModelVariant.h"

namespace vokaline {

std::string rawValue(CtcModelVariant variant) { return variant == CtcModelVariant::ctc110m ? "ctc110m" : "ctc06b"; }

std::optional<CtcModelVariant> ctcModelVariant(std::string_view rawValue) {
    if (rawValue == "ctc110m") return CtcModelVariant::ctc110m;
    if (rawValue == "ctc06b") return CtcModelVariant::ctc06b;
    return std::nullopt;
}

Repo repository(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc110m ? Repo::parakeetCtc110m : Repo::parakeetCtc06b;
}

std::string displayName(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc110m ? "Parakeet CTC 110M (hybrid)" : "Parakeet CTC 0.6B (pure)";
}

}  // namespace vokaline
