/*
 * Builds model configurations and derives model folder paths. modelsRoot and repositoryFolder work
 * on the path text alone and never touch the file system.
 */
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"

#include "Platform/Files/Folders.h"

namespace vokaline {

coreml::MLModelConfiguration MLModelConfigurationUtils::defaultConfiguration(coreml::MLComputeUnits computeUnits) {
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

std::filesystem::path MLModelConfigurationUtils::defaultModelsDirectory(std::optional<Repo> repo) {
    std::filesystem::path folder = platform::folders::dataHome() / "Vokaline" / "Models";
    if (repo) folder /= repo::folderName(*repo);
    return folder;
}

std::filesystem::path MLModelConfigurationUtils::modelsRoot(const std::filesystem::path& directory) {
    std::filesystem::path path = directory;
    // A path ending in a separator has an empty filename, so it is trimmed first. For example,
    // "/data/Models/repoA/" becomes "/data/Models/repoA", and the return's parent_path then gives
    // "/data/Models". An empty path stays empty.
    if (!path.empty() && !path.has_filename()) path = path.parent_path();
    return path.parent_path();
}

std::filesystem::path MLModelConfigurationUtils::repositoryFolder(const std::filesystem::path& directory, Repo repo) {
    return modelsRoot(directory) / repo::folderName(repo);
}

}  // namespace vokaline
