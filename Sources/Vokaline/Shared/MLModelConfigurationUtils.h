#pragma once

#include "Vokaline/Repo.h"

#include <filesystem>
#include <optional>

namespace vokaline {

// Model helpers shared by every model family.
class MLModelConfigurationUtils {
public:
    // ${XDG_DATA_HOME:-~/.local/share}/Vokaline/Models, plus the repository's
    // folder name when one is given. Creates nothing.
    static std::filesystem::path defaultModelsDirectory(std::optional<Repo> repo = std::nullopt);
};

}  // namespace vokaline
