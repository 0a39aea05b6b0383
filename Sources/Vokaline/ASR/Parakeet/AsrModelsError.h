#pragma once

#include "Vokaline/ASR/Parakeet/Export/ParakeetExportFault.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace vokaline {

// Failures of the recognizer's model loaders.
class AsrModelsError : public std::runtime_error {
public:
    enum class Kind {
        modelNotFound,
        downloadFailed,
        loadingFailed,
        modelCompilationFailed,
        configurationInvalid,  // an export's config.json
        vocabularyInvalid,     // an export's vocab.txt, or its size against the joint's
        shapeMismatch,         // an export's graphs disagree with each other or with what decoding needs
    };

    // "ASR model '<name>' not found at: <path>"
    static AsrModelsError modelNotFound(const std::string& name, const std::filesystem::path& path);
    // "Failed to download ASR models: <text>"
    static AsrModelsError downloadFailed(const std::string& text);
    // "Failed to load ASR models: <text>"
    static AsrModelsError loadingFailed(const std::string& text);
    // "Failed to compile ASR models: <text>. Try deleting the models and re-downloading."
    static AsrModelsError modelCompilationFailed(const std::string& text);

    // "Invalid model configuration <file>: <reason>"
    static AsrModelsError configurationInvalid(const std::filesystem::path& file, const ParakeetExportFault& reason);
    // "Invalid vocabulary <file>: <reason>"
    static AsrModelsError vocabularyInvalid(const std::filesystem::path& file, const ParakeetExportFault& reason);
    // "ASR model shapes do not match: <text>" (the text names both sides)
    static AsrModelsError shapeMismatch(const ParakeetExportFault& fault);

    Kind kind() const noexcept { return kind_; }
    const std::string& text() const noexcept { return text_; }  // the name, the message or the reason
    // The file at fault for configurationInvalid and vocabularyInvalid, else empty.
    const std::filesystem::path& file() const noexcept { return file_; }
    // For an export's configurationInvalid, vocabularyInvalid and shapeMismatch: the text's parts.
    const std::optional<ParakeetExportFault>& fault() const noexcept { return fault_; }

private:
    AsrModelsError(Kind kind, const std::string& description, std::string text, std::filesystem::path file = {})
        : std::runtime_error(description), kind_(kind), text_(std::move(text)), file_(std::move(file)) {}
    AsrModelsError(Kind kind, const std::string& prefix, const ParakeetExportFault& fault,
                   std::filesystem::path file = {});

    Kind kind_;
    std::string text_;
    std::filesystem::path file_;
    std::optional<ParakeetExportFault> fault_;
};

}  // namespace vokaline
