/*
 * Builds each error kind: the three kinds with text carry it both as what() and message(), while
 * notInitialized has what() "notInitialized" and an empty message.
 */
#include "Vokaline/Diarizer/LS-EEND/LSEENDError.h"

namespace vokaline {

LSEENDError LSEENDError::initializationFailed(const std::string& message) {
    return {Kind::initializationFailed, message, message};
}

LSEENDError LSEENDError::inferenceFailed(const std::string& message) {
    return {Kind::inferenceFailed, message, message};
}

LSEENDError LSEENDError::invalidInputSize(const std::string& message) {
    return {Kind::invalidInputSize, message, message};
}

LSEENDError LSEENDError::notInitialized() { return {Kind::notInitialized, "notInitialized", {}}; }

}  // namespace vokaline
