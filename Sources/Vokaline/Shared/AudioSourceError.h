#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vokaline {

// The failure of making a sample source: "Processing failed: <message>".
class AudioSourceError : public std::runtime_error {
public:
    static AudioSourceError processingFailed(std::string message) { return AudioSourceError(std::move(message)); }
    // "Failed to allocate <name in lower case> buffer (<frames> frames)".
    static AudioSourceError failedToAllocateBuffer(const std::string& name, int64_t requestedFrames);

    const std::string& message() const { return message_; }

private:
    explicit AudioSourceError(std::string message)
        : std::runtime_error("Processing failed: " + message), message_(std::move(message)) {}
    std::string message_;
};

}  // namespace vokaline
