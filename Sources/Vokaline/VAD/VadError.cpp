/*
 * Builds each VadError with its readable text; the two forms that take an argument also keep it as
 * message(), and the others leave message() empty.
 */
#include "Vokaline/VAD/VadError.h"

namespace vokaline {

VadError VadError::modelProcessingFailed(const std::string& message) {
    return {Kind::modelProcessingFailed, "Model processing failed: " + message, message};
}

VadError VadError::notInitialized() { return {Kind::notInitialized, "VAD system not initialized"}; }

VadError VadError::modelLoadingFailed() { return {Kind::modelLoadingFailed, "Failed to load VAD model"}; }

VadError VadError::modelLoadingFailed(const std::string& reason) {
    return {Kind::modelLoadingFailed, "Failed to load VAD model: " + reason, reason};
}

}  // namespace vokaline
