/*
 * Builds each SortformerError through the private constructor. The kinds that take a message put a
 * fixed phrase before it for what() and keep the bare text for message(). notInitialized and
 * invalidAudioData carry only a fixed description and an empty message.
 */
#include "Vokaline/Diarizer/Sortformer/SortformerError.h"

namespace vokaline {

// The message is stored twice, once inside the prefixed description and once alone, so callers
// that match on message() never see the prefix.
SortformerError SortformerError::modelLoadFailed(const std::string& message) {
    return {Kind::modelLoadFailed, "Failed to load Sortformer model: " + message, message};
}

SortformerError SortformerError::preprocessorFailed(const std::string& message) {
    return {Kind::preprocessorFailed, "Preprocessor failed: " + message, message};
}

SortformerError SortformerError::inferenceFailed(const std::string& message) {
    return {Kind::inferenceFailed, "Inference failed: " + message, message};
}

SortformerError SortformerError::invalidState(const std::string& message) {
    return {Kind::invalidState, "Invalid state: " + message, message};
}

SortformerError SortformerError::configurationError(const std::string& message) {
    return {Kind::configurationError, "Configuration error: " + message, message};
}

SortformerError SortformerError::insufficientChunkLength(const std::string& message) {
    return {Kind::insufficientChunkLength, "Insufficient chunk length: " + message, message};
}

SortformerError SortformerError::insufficientPredsLength(const std::string& message) {
    return {Kind::insufficientPredsLength, "Insufficient preds length: " + message, message};
}

// With no message argument, message() is empty, so two errors of this kind always compare equal.
SortformerError SortformerError::notInitialized() {
    return {Kind::notInitialized, "Sortformer diarizer not initialized. Call initialize() first."};
}

SortformerError SortformerError::invalidAudioData() { return {Kind::invalidAudioData, "Invalid audio data provided."}; }

}  // namespace vokaline
