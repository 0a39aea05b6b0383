/*
 * Builds each OfflineDiarizationError case. Every factory pairs a Kind with a description made of
 * a fixed prefix plus the caller's message. The bare message is kept separately, so message() and
 * equality see it without the prefix. noSpeechDetected takes no argument, so its stored message is
 * empty.
 */
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizationError.h"

namespace vokaline {

OfflineDiarizationError OfflineDiarizationError::modelNotLoaded(const std::string& message) {
    return {Kind::modelNotLoaded, "Model not loaded: " + message, message};
}

OfflineDiarizationError OfflineDiarizationError::invalidConfiguration(const std::string& message) {
    return {Kind::invalidConfiguration, "Invalid configuration: " + message, message};
}

OfflineDiarizationError OfflineDiarizationError::invalidBatchSize(const std::string& message) {
    return {Kind::invalidBatchSize, "Invalid batch size: " + message, message};
}

OfflineDiarizationError OfflineDiarizationError::processingFailed(const std::string& message) {
    return {Kind::processingFailed, "Processing failed: " + message, message};
}

OfflineDiarizationError OfflineDiarizationError::exportFailed(const std::string& message) {
    return {Kind::exportFailed, "Failed to export data: " + message, message};
}

OfflineDiarizationError OfflineDiarizationError::noSpeechDetected() {
    return {Kind::noSpeechDetected, "No speech detected in audio", {}};
}

}  // namespace vokaline
