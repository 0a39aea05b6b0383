/*
 * Maps SenseVoice encoder precisions to and from their raw strings, to the encoder bundle name to
 * load, and to the compute units to load it on. The bucket choice delegates to the shared
 * stacked-feature rule.
 */
#include "Vokaline/ASR/SenseVoice/SenseVoiceConfig.h"

#include "Vokaline/ASR/Shared/StackedFeatureModels.h"
#include "Vokaline/Hub/Catalogue/ModelNames.h"

namespace vokaline {

// With buckets 128…1800, 300 frames give 512, and 2000 frames give 1800, the last bucket.
int64_t SenseVoiceConfig::pickBucket(int64_t frames) { return stackedFeatures::pickBucket(buckets, frames); }

std::string rawValue(SenseVoiceEncoderPrecision precision) {
    switch (precision) {
        case SenseVoiceEncoderPrecision::fp16: return "fp16";
        case SenseVoiceEncoderPrecision::int8: return "int8";
        case SenseVoiceEncoderPrecision::fp32: return "fp32";
    }
    // Reached only for a value outside the three enumerators, which falls back to the fp16 name.
    return "fp16";
}

// The match is exact and case-sensitive, so "FP16" gives nullopt.
std::optional<SenseVoiceEncoderPrecision> senseVoiceEncoderPrecision(const std::string& rawValue) {
    if (rawValue == "fp16") return SenseVoiceEncoderPrecision::fp16;
    if (rawValue == "int8") return SenseVoiceEncoderPrecision::int8;
    if (rawValue == "fp32") return SenseVoiceEncoderPrecision::fp32;
    return std::nullopt;
}

std::string encoderBundle(SenseVoiceEncoderPrecision precision) {
    switch (precision) {
        case SenseVoiceEncoderPrecision::int8: return std::string(ModelNames::SenseVoice::encoderInt8);
        case SenseVoiceEncoderPrecision::fp32: return std::string(ModelNames::SenseVoice::encoderFp32);
        case SenseVoiceEncoderPrecision::fp16: break;
    }
    return std::string(ModelNames::SenseVoice::encoder);
}

coreml::MLComputeUnits encoderComputeUnits(SenseVoiceEncoderPrecision precision) {
    return precision == SenseVoiceEncoderPrecision::fp32 ? coreml::MLComputeUnits::all
                                                         : coreml::MLComputeUnits::cpuAndNeuralEngine;
}

}  // namespace vokaline
