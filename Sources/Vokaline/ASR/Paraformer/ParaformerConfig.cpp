/*
 * Maps Paraformer precisions to and from their raw strings and to the encoder and decoder bundle
 * names, and picks an encoder frame bucket through the shared picker.
 */
#include "Vokaline/ASR/Paraformer/ParaformerConfig.h"

#include "Vokaline/ASR/Shared/StackedFeatureModels.h"
#include "Vokaline/Hub/Catalogue/ModelNames.h"

namespace vokaline {

int64_t ParaformerConfig::pickEncoderBucket(int64_t frames) {
    return stackedFeatures::pickBucket(encoderBuckets, frames);
}

// Any precision other than fp16 maps to "int8"; paraformerPrecision reverses both strings exactly.
std::string rawValue(ParaformerPrecision precision) { return precision == ParaformerPrecision::fp16 ? "fp16" : "int8"; }

// Only the exact lowercase strings match; any other spelling or case gives nullopt.
std::optional<ParaformerPrecision> paraformerPrecision(const std::string& rawValue) {
    if (rawValue == "fp16") return ParaformerPrecision::fp16;
    if (rawValue == "int8") return ParaformerPrecision::int8;
    return std::nullopt;
}

// Both bundle helpers make the same fp16/int8 choice, so modelsExist and load look for the same
// files.
std::string encoderBundle(ParaformerPrecision precision) {
    return std::string(precision == ParaformerPrecision::fp16 ? ModelNames::ParaformerZh::encoder
                                                              : ModelNames::ParaformerZh::encoderInt8);
}

std::string decoderBundle(ParaformerPrecision precision) {
    return std::string(precision == ParaformerPrecision::fp16 ? ModelNames::ParaformerZh::decoder
                                                              : ModelNames::ParaformerZh::decoderInt8);
}

}  // namespace vokaline
