#pragma once

#include <filesystem>
#include <string>

namespace vokaline {

// The export's config.json. Every key may be missing (the defaults below);
// unknown keys are ignored.
struct ParakeetExportConfig {
    static constexpr char fileName[] = "config.json";

    std::string modelType = "nemo-conformer-tdt";
    int featuresSize = 128;     // mel features per frame the encoder reads
    int subsamplingFactor = 8;  // feature frames per encoder frame
    int maxTokensPerStep = 10;  // most tokens decoded on one encoder frame

    // Throws AsrModelsError: modelNotFound for a missing file,
    // configurationInvalid naming the file for anything unreadable: malformed
    // JSON, a key of the wrong type or out of range, a model type other than
    // "nemo-conformer-tdt", or a front end or subsampling this recognizer
    // does not have (128 features, 8 frames).
    static ParakeetExportConfig read(const std::filesystem::path& file);
};

}  // namespace vokaline
