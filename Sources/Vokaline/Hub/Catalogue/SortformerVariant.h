#pragma once

#include <array>
#include <string>

namespace vokaline {
struct SortformerConfig;
}

namespace vokaline::ModelNames::Sortformer {

// The compiled Sortformer bundles.
enum class Variant { fastV2, fastV2_1, balancedV2, balancedV2_1, highContextV2, highContextV2_1 };

inline constexpr std::array<Variant, 6> allVariants = {Variant::fastV2,        Variant::fastV2_1,
                                                       Variant::balancedV2,    Variant::balancedV2_1,
                                                       Variant::highContextV2, Variant::highContextV2_1};

// The bundle's base name ("Sortformer_v2.1") and file name (+ ".mlmodelc").
std::string name(Variant variant);
std::string fileName(Variant variant);
// The configuration preset of the same name.
const SortformerConfig& defaultConfiguration(Variant variant);
// Whether a configuration matches the variant's input shapes: the same mel
// frames per chunk, FIFO length and speaker-cache length as its preset.
bool isCompatible(Variant variant, const SortformerConfig& config);

}  // namespace vokaline::ModelNames::Sortformer
