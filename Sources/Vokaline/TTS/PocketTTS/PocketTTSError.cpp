/*
 * Each factory pairs its Kind with the raw text as payload and wraps that text into the
 * description; the constructor is private, so these four are the only way to make one.
 */
#include "Vokaline/TTS/PocketTTS/PocketTTSError.h"

namespace vokaline {

PocketTTSError PocketTTSError::downloadFailed(const std::string& detail) {
    return PocketTTSError(Kind::downloadFailed, detail, "Download failed: " + detail);
}

PocketTTSError PocketTTSError::corruptedModel(const std::string& name) {
    return PocketTTSError(Kind::corruptedModel, name, "Model " + name + " is corrupted");
}

PocketTTSError PocketTTSError::modelNotFound(const std::string& name) {
    return PocketTTSError(Kind::modelNotFound, name, "Model " + name + " not found");
}

PocketTTSError PocketTTSError::processingFailed(const std::string& detail) {
    return PocketTTSError(Kind::processingFailed, detail, "Processing failed: " + detail);
}

}  // namespace vokaline
