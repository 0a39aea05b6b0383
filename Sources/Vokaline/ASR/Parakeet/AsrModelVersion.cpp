/*
 * Maps each AsrModelVersion to its model constants, hub repository, case name, and bundle and
 * vocabulary file names, using only switches and comparisons on the version. tdtCtc110m is the one
 * fused-front-end version, so it alone has no encoder file and gets 1 decoder layer and a 512
 * hidden size. Only v3 has a precision-dependent encoder file and a hub variant, and tdtJa uses
 * its own decoder, joint and vocabulary names.
 */
#include "Vokaline/ASR/Parakeet/AsrModelVersion.h"

namespace vokaline {

int blankId(AsrModelVersion version) {
    switch (version) {
        case AsrModelVersion::v3: return 8192;
        case AsrModelVersion::tdtJa: return 3072;
        // The default branch covers v2 and tdtCtc110m.
        default: return 1024;
    }
}

int decoderLayers(AsrModelVersion version) { return version == AsrModelVersion::tdtCtc110m ? 1 : 2; }

int encoderHiddenSize(AsrModelVersion version) { return version == AsrModelVersion::tdtCtc110m ? 512 : 1024; }

bool hasFusedEncoder(AsrModelVersion version) { return version == AsrModelVersion::tdtCtc110m; }

Repo repository(AsrModelVersion version) {
    switch (version) {
        case AsrModelVersion::v2: return Repo::parakeetV2;
        case AsrModelVersion::v3: return Repo::parakeetV3;
        case AsrModelVersion::tdtCtc110m: return Repo::parakeetTdtCtc110m;
        case AsrModelVersion::tdtJa: return Repo::parakeetJa;
    }
    // Reached only for a value outside the four enumerators; such a value falls back to the v3
    // repository.
    return Repo::parakeetV3;
}

std::string caseName(AsrModelVersion version) {
    switch (version) {
        case AsrModelVersion::v2: return "v2";
        case AsrModelVersion::v3: return "v3";
        case AsrModelVersion::tdtCtc110m: return "tdtCtc110m";
        case AsrModelVersion::tdtJa: return "tdtJa";
    }
    // Same fallback as repository: an unknown value is named "v3".
    return "v3";
}

std::string preprocessorFileName(AsrModelVersion) { return std::string(ModelNames::ASR::preprocessorFile); }

std::optional<std::string> encoderFileName(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    // The fused check comes first, so tdtCtc110m gets no encoder name whatever the precision.
    if (hasFusedEncoder(version)) return std::nullopt;
    // The qualified call selects the precision-only overload rather than this two-argument
    // function.
    if (version == AsrModelVersion::v3) return vokaline::encoderFileName(precision);
    return std::string(ModelNames::ASR::encoderFile);
}

std::string decoderFileName(AsrModelVersion version) {
    return std::string(version == AsrModelVersion::tdtJa ? ModelNames::TDTJa::decoderFile
                                                         : ModelNames::ASR::decoderFile);
}

std::string jointFileName(AsrModelVersion version) {
    switch (version) {
        case AsrModelVersion::v3: return std::string(ModelNames::ASR::jointV3File);
        case AsrModelVersion::tdtJa: return std::string(ModelNames::TDTJa::jointFile);
        // The default branch covers v2 and tdtCtc110m.
        default: return std::string(ModelNames::ASR::jointFile);
    }
}

std::string vocabularyFileName(AsrModelVersion version) {
    return std::string(version == AsrModelVersion::tdtJa ? ModelNames::TDTJa::vocabularyFile
                                                         : ModelNames::ASR::vocabularyFile);
}

std::optional<std::string> hubVariant(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    if (version != AsrModelVersion::v3) return std::nullopt;
    // Only v3 bundles are fetched as a precision-specific variant; the variant string is the
    // precision's raw value.
    return rawValue(precision);
}

ModelNameSet requiredModelNames(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    switch (version) {
        case AsrModelVersion::v3: return ModelNames::ASR::requiredModelsV3(precision);
        case AsrModelVersion::tdtCtc110m: return ModelNames::ASR::requiredModelsFused();
        case AsrModelVersion::tdtJa: return ModelNames::TDTJa::requiredModels();
        // v2 and the unreachable fallback below share the generic ASR set.
        case AsrModelVersion::v2: return ModelNames::ASR::requiredModels();
    }
    return ModelNames::ASR::requiredModels();
}

}  // namespace vokaline
