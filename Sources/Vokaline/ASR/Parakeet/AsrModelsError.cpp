/*
 * Builds each kind of model-loading error with its full message, which becomes the runtime_error
 * text, plus a shorter text kept apart from it. Plain kinds pass both strings straight through.
 * The three export kinds go through a constructor that appends a ParakeetExportFault's description
 * to a fixed prefix, keeps that description as the text and stores the fault itself.
 */
#include "Vokaline/ASR/Parakeet/AsrModelsError.h"

namespace vokaline {

AsrModelsError AsrModelsError::modelNotFound(const std::string& name, const std::filesystem::path& path) {
    // The kept text is the bare model name, not the message or the path.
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

// Delegates with the fault's description as the message tail and as the text, then stores the
// fault; the delegated constructor has no fault parameter, so it is set here.
AsrModelsError::AsrModelsError(Kind kind, const std::string& prefix, const ParakeetExportFault& fault,
                               std::filesystem::path file)
    : AsrModelsError(kind, prefix + fault.description(), fault.description(), std::move(file)) {
    fault_ = fault;
}

AsrModelsError AsrModelsError::configurationInvalid(const std::filesystem::path& file,
                                                    const ParakeetExportFault& reason) {
    return {Kind::configurationInvalid, "Invalid model configuration " + file.string() + ": ", reason, file};
}

AsrModelsError AsrModelsError::vocabularyInvalid(const std::filesystem::path& file, const ParakeetExportFault& reason) {
    return {Kind::vocabularyInvalid, "Invalid vocabulary " + file.string() + ": ", reason, file};
}

AsrModelsError AsrModelsError::shapeMismatch(const ParakeetExportFault& fault) {
    // No file is passed, so file() stays empty for this kind.
    return {Kind::shapeMismatch, "ASR model shapes do not match: ", fault};
}

}  // namespace vokaline
