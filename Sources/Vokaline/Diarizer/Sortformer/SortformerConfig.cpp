#include "Vokaline/Diarizer/Sortformer/SortformerConfig.h"

namespace vokaline {

namespace {

using ModelNames::Sortformer::Variant;

SortformerConfig preset(Variant variant, int chunkLen, int chunkRightContext, int fifoLen, int updatePeriod) {
    SortformerConfig config;
    config.modelVariant = variant;
    config.chunkLen = chunkLen;
    config.chunkLeftContext = 1;
    config.chunkRightContext = chunkRightContext;
    config.fifoLen = fifoLen;
    config.spkcacheLen = 188;
    config.spkcacheUpdatePeriod = updatePeriod;
    config.spkcacheSilFramesPerSpk = 3;
    return config;
}

}  // namespace

const SortformerConfig& SortformerConfig::defaultPreset() {
    static const SortformerConfig config = preset(Variant::fastV2_1, 6, 7, 40, 31);
    return config;
}
const SortformerConfig& SortformerConfig::fastV2() {
    static const SortformerConfig config = preset(Variant::fastV2, 6, 7, 40, 31);
    return config;
}
const SortformerConfig& SortformerConfig::fastV2_1() {
    static const SortformerConfig config = preset(Variant::fastV2_1, 6, 7, 40, 31);
    return config;
}
const SortformerConfig& SortformerConfig::balancedV2() {
    static const SortformerConfig config = preset(Variant::balancedV2, 6, 7, 188, 144);
    return config;
}
const SortformerConfig& SortformerConfig::balancedV2_1() {
    static const SortformerConfig config = preset(Variant::balancedV2_1, 6, 7, 188, 144);
    return config;
}
const SortformerConfig& SortformerConfig::highContextV2() {
    static const SortformerConfig config = preset(Variant::highContextV2, 340, 40, 40, 340);
    return config;
}
const SortformerConfig& SortformerConfig::highContextV2_1() {
    static const SortformerConfig config = preset(Variant::highContextV2_1, 340, 40, 40, 340);
    return config;
}

}  // namespace vokaline
