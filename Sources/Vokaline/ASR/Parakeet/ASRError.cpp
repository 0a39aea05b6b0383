/*
 * Builds each ASRError case with its readable description and its payload. Four factories wrap or
 * pass on a caller's text and keep part of it as the payload. The other four carry fixed
 * descriptions and an empty payload.
 */
#include "Vokaline/ASR/Parakeet/ASRError.h"

namespace vokaline {

ASRError ASRError::processingFailed(const std::string& message) {
    return {Kind::processingFailed, "ASR processing failed: " + message, message};
}

// The description and the payload are the same text, with no prefix.
ASRError ASRError::unsupportedPlatform(const std::string& message) {
    return {Kind::unsupportedPlatform, message, message};
}

ASRError ASRError::streamingConversionFailed(const std::string& underlyingDescription) {
    return {Kind::streamingConversionFailed, "Streaming audio conversion failed: " + underlyingDescription,
            underlyingDescription};
}

// The payload keeps only the path; the underlying description reaches callers only through what().
ASRError ASRError::fileAccessFailed(const std::string& path, const std::string& underlyingDescription) {
    return {Kind::fileAccessFailed, "Failed to access audio file at " + path + ": " + underlyingDescription, path};
}

ASRError ASRError::notInitialized() {
    return {Kind::notInitialized, "AsrManager not initialized. Call initialize() first."};
}

ASRError ASRError::invalidAudioData() {
    return {Kind::invalidAudioData, "Invalid audio data provided. Must be at least 300ms of 16kHz audio."};
}

ASRError ASRError::modelLoadFailed() { return {Kind::modelLoadFailed, "Failed to load Parakeet CoreML models."}; }

ASRError ASRError::modelCompilationFailed() {
    return {Kind::modelCompilationFailed, "CoreML model compilation failed after recovery attempts."};
}

}  // namespace vokaline
