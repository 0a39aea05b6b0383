#pragma once

#include "Vokaline/Hub/Catalogue/ModelNames.h"
#include "Vokaline/Hub/Catalogue/Repo.h"

#include <optional>
#include <string>

namespace vokaline {

// The Parakeet TDT model families the recognizer knows.
enum class AsrModelVersion { v2, v3, tdtCtc110m, tdtJa };

int blankId(AsrModelVersion version);            // 1024, 8192, 1024, 3072
int decoderLayers(AsrModelVersion version);      // 1 for tdtCtc110m, else 2
int encoderHiddenSize(AsrModelVersion version);  // 512 for tdtCtc110m, else 1024
bool hasFusedEncoder(AsrModelVersion version);   // tdtCtc110m: the preprocessor is the whole front end
Repo repository(AsrModelVersion version);        // where the version is fetched from
std::string caseName(AsrModelVersion version);   // "v2", "v3", "tdtCtc110m", "tdtJa"

// Bundle and vocabulary file names of a version (the encoder's depends on the
// precision for v3 only; a fused front end has none).
std::string preprocessorFileName(AsrModelVersion version);
std::optional<std::string> encoderFileName(AsrModelVersion version, ParakeetEncoderPrecision precision);
std::string decoderFileName(AsrModelVersion version);
std::string jointFileName(AsrModelVersion version);
std::string vocabularyFileName(AsrModelVersion version);
// The hub variant: the encoder precision's raw value for v3, none otherwise.
std::optional<std::string> hubVariant(AsrModelVersion version, ParakeetEncoderPrecision precision);
// The bundles that make a version's cache complete (the vocabulary aside).
ModelNameSet requiredModelNames(AsrModelVersion version, ParakeetEncoderPrecision precision);

}  // namespace vokaline
