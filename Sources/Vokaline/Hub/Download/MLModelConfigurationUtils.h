#pragma once

#include "Platform/CoreML/MLModelConfiguration.h"
#include "Vokaline/Hub/Catalogue/Repo.h"

#include <filesystem>
#include <optional>

namespace vokaline {

// Model helpers shared by every model family.
class MLModelConfigurationUtils {
public:
    // A new configuration with these compute units and low-precision
    // accumulation on the GPU allowed.
    static coreml::MLModelConfiguration defaultConfiguration(coreml::MLComputeUnits computeUnits);
    // ${XDG_DATA_HOME:-~/.local/share}/Vokaline/Models, plus the repository's
    // folder name when one is given. Creates nothing.
    static std::filesystem::path defaultModelsDirectory(std::optional<Repo> repo = std::nullopt);

    // A directory argument names a repository folder: its models root is the
    // directory without its last component (a trailing "/" ignored), and the
    // hub loader keeps the repository in models root / the repository's folder
    // name, whatever the directory itself is called.
    static std::filesystem::path modelsRoot(const std::filesystem::path& directory);
    static std::filesystem::path repositoryFolder(const std::filesystem::path& directory, Repo repo);
};

}  // namespace vokaline
