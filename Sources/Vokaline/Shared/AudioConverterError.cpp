/*
 * Builds each AudioConverterError kind through its named factory, which fixes the message text and
 * decides which optional parts (underlying description, status) the error carries.
 */
#include "Vokaline/Shared/AudioConverterError.h"

namespace vokaline {

// The message is built before `underlyingDescription` is moved into the error, because the move
// leaves the optional's string unspecified. An empty optional reads as "Unknown error" in the text
// but is still stored as empty.
AudioConverterError AudioConverterError::conversionFailed(std::optional<std::string> underlyingDescription) {
    const std::string text = "Audio conversion failed: " + underlyingDescription.value_or("Unknown error");
    return {Kind::conversionFailed, text, std::move(underlyingDescription)};
}

// Only this kind keeps a status; every other factory leaves it at 0. For example, status -50 gives
// "... (status: -50)".
AudioConverterError AudioConverterError::sampleBufferCopyFailed(int32_t status) {
    return {Kind::sampleBufferCopyFailed,
            "Failed to copy samples from CMSampleBuffer (status: " + std::to_string(status) + ")", std::nullopt,
            status};
}

AudioConverterError AudioConverterError::failedToCreateConverter() {
    return {Kind::failedToCreateConverter, "Failed to create audio converter"};
}

AudioConverterError AudioConverterError::failedToCreateBuffer() {
    return {Kind::failedToCreateBuffer, "Failed to create conversion buffer"};
}

AudioConverterError AudioConverterError::sampleBufferFormatMissing() {
    return {Kind::sampleBufferFormatMissing, "Sample buffer is missing a valid audio format description."};
}

AudioConverterError AudioConverterError::failedToCreateSourceFormat() {
    return {Kind::failedToCreateSourceFormat, "Failed to create a source audio format description for CMSampleBuffer."};
}

}  // namespace vokaline
