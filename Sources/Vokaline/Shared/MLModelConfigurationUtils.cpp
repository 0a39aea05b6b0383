/*
 * Builds the default model configuration and the models folder path, without touching the disk.
 */
#include "Vokaline/Shared/MLModelConfigurationUtils.h"

#include "Platform/Files/Folders.h"

namespace vokaline {

coreml::MLModelConfiguration MLModelConfigurationUtils::defaultConfiguration(coreml::MLComputeUnits computeUnits) {
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    // Every default configuration lets GPU work accumulate at lower precision.
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

std::filesystem::path MLModelConfigurationUtils::defaultModelsDirectory(std::optional<Repo> repo) {
    std::filesystem::path folder = platform::folders::dataHome() / "Vokaline" / "Models";
    if (repo) folder /= repo::folderName(*repo);
    return folder;
}

}  // namespace vokaline
