/*
 * Each factory sets the kind, keeps the given text as payload and wraps it into the description
 * that what() returns.
 */
#include "Vokaline/TTS/Shared/TTSError.h"

namespace vokaline {

TTSError TTSError::downloadFailed(const std::string& detail) {
    return TTSError(Kind::downloadFailed, detail, "Download failed: " + detail);
}

TTSError TTSError::corruptedModel(const std::string& name) {
    // The model name is both payload and part of the message: name x gives "Model x is corrupted".
    return TTSError(Kind::corruptedModel, name, "Model " + name + " is corrupted");
}

TTSError TTSError::modelNotFound(const std::string& name) {
    return TTSError(Kind::modelNotFound, name, "Model " + name + " not found");
}

TTSError TTSError::processingFailed(const std::string& detail) {
    return TTSError(Kind::processingFailed, detail, "Processing failed: " + detail);
}

}  // namespace vokaline
