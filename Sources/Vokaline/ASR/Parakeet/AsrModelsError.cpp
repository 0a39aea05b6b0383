#include "Vokaline/ASR/Parakeet/AsrModelsError.h"

namespace vokaline {

AsrModelsError AsrModelsError::modelNotFound(const std::string& name, const std::filesystem::path& path) {
    return {Kind::modelNotFound, "ASR model '" + name + "' not found at: " + path.string(), name};
}

AsrModelsError AsrModelsError::downloadFailed(const std::string& text) {
    return {Kind::downloadFailed, "Failed to download ASR models: " + text, text};
}

AsrModelsError AsrModelsError::loadingFailed(const std::string& text) {
    return {Kind::loadingFailed, "Failed to load ASR models: " + text, text};
}

AsrModelsError AsrModelsError::modelCompilationFailed(const std::string& text) {
    return {Kind::modelCompilationFailed,
            "Failed to compile ASR models: " + text + ". Try deleting the models and re-downloading.", text};
}

}  // namespace vokaline
