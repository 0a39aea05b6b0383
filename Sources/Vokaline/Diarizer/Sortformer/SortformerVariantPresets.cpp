#include "Vokaline/Diarizer/Sortformer/SortformerConfig.h"
#include "Vokaline/Hub/Catalogue/ModelNames.h"

// The catalogue names the Sortformer bundles; what each one expects of a
// configuration is the engine's own knowledge, so it is kept here.
namespace vokaline::ModelNames::Sortformer {

const SortformerConfig& defaultConfiguration(Variant variant) {
    switch (variant) {
        case Variant::fastV2: return SortformerConfig::fastV2();
        case Variant::fastV2_1: return SortformerConfig::fastV2_1();
        case Variant::balancedV2: return SortformerConfig::balancedV2();
        case Variant::balancedV2_1: return SortformerConfig::balancedV2_1();
        case Variant::highContextV2: return SortformerConfig::highContextV2();
        case Variant::highContextV2_1: return SortformerConfig::highContextV2_1();
    }
    return SortformerConfig::defaultPreset();
}
bool isCompatible(Variant variant, const SortformerConfig& config) {
    return defaultConfiguration(variant).isCompatible(config);
}
std::optional<std::string> bundle(const SortformerConfig& config) {
    if (!config.modelVariant) return std::nullopt;
    return fileName(*config.modelVariant);
}

}  // namespace vokaline::ModelNames::Sortformer
