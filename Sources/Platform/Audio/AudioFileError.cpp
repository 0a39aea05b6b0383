/*
 * Builds the exception's message from the operation, the file name and the reason, and keeps those
 * three parts for callers.
 */
#include "Platform/Audio/AudioFileError.h"

namespace platform {

namespace {
std::string audioFileErrorText(AudioFileError::Operation operation, const std::string& fileName,
                               const std::string& reason) {
    return std::string(operation == AudioFileError::Operation::open ? "The audio file “" : "Reading the audio file “") +
           fileName + (operation == AudioFileError::Operation::open ? "” couldn’t be opened: " : "” failed: ") + reason;
}
}  // namespace

// The base is built before the members, so the message reads fileName and reason before they are
// moved.
AudioFileError::AudioFileError(Operation operation, std::string fileName, std::string reason)
    : std::runtime_error(audioFileErrorText(operation, fileName, reason)),
      operation_(operation),
      fileName_(std::move(fileName)),
      reason_(std::move(reason)) {}

}  // namespace platform
