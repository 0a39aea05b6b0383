#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace vokaline {

// Failures of the recognizer's model loaders.
class AsrModelsError : public std::runtime_error {
public:
    enum class Kind { modelNotFound, downloadFailed, loadingFailed, modelCompilationFailed };

    // "ASR model '<name>' not found at: <path>"
    static AsrModelsError modelNotFound(const std::string& name, const std::filesystem::path& path);
    // "Failed to download ASR models: <text>"
    static AsrModelsError downloadFailed(const std::string& text);
    // "Failed to load ASR models: <text>"
    static AsrModelsError loadingFailed(const std::string& text);
    // "Failed to compile ASR models: <text>. Try deleting the models and re-downloading."
    static AsrModelsError modelCompilationFailed(const std::string& text);

    Kind kind() const noexcept { return kind_; }
    const std::string& text() const noexcept { return text_; }  // the name or the message

private:
    AsrModelsError(Kind kind, const std::string& description, std::string text)
        : std::runtime_error(description), kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

}  // namespace vokaline
