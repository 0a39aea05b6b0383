/*
 * Builds each SlidingWindowAsrError case with its kind and readable message. The cases that wrap
 * another error quote that error's description through describe(). Only streamAlreadyExists
 * records an audio source.
 */
#include "Vokaline/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.h"

#include "Platform/LocalizedDescription.h"

namespace vokaline {

std::string SlidingWindowAsrError::describe(const std::exception_ptr& error) {
    // "unknown error" is the fallback text handed to the platform helper for an error it cannot
    // describe.
    return platform::localizedDescription(error, "unknown error");
}

SlidingWindowAsrError SlidingWindowAsrError::streamAlreadyExists(AudioSource source) {
    // The source appears twice: in the message as its case name, and in source() for callers that
    // branch on it.
    return {Kind::streamAlreadyExists, "A stream already exists for source: " + caseName(source), nullptr, source};
}

SlidingWindowAsrError SlidingWindowAsrError::audioBufferProcessingFailed(std::exception_ptr underlying) {
    return {Kind::audioBufferProcessingFailed, "Audio buffer processing failed: " + describe(underlying), underlying};
}

SlidingWindowAsrError SlidingWindowAsrError::audioConversionFailed(std::exception_ptr underlying) {
    return {Kind::audioConversionFailed, "Audio conversion failed: " + describe(underlying), underlying};
}

SlidingWindowAsrError SlidingWindowAsrError::modelProcessingFailed(std::exception_ptr underlying) {
    return {Kind::modelProcessingFailed, "Model processing failed: " + describe(underlying), underlying};
}

SlidingWindowAsrError SlidingWindowAsrError::invalidConfiguration(const std::string& message) {
    // No underlying error and no source are given, so underlying() is null and source() is empty
    // for this case and the two below.
    return {Kind::invalidConfiguration, "Invalid configuration: " + message};
}

SlidingWindowAsrError SlidingWindowAsrError::modelsNotLoaded() {
    return {Kind::modelsNotLoaded, "ASR models have not been loaded"};
}

SlidingWindowAsrError SlidingWindowAsrError::bufferOverflow() {
    return {Kind::bufferOverflow, "Audio buffer overflow occurred"};
}

}  // namespace vokaline
