#pragma once

#include <stdexcept>
#include <string>

namespace vokaline {

// The recognizer's failures; what() is the readable description.
class ASRError : public std::runtime_error {
public:
    enum class Kind {
        processingFailed,
        unsupportedPlatform,
        streamingConversionFailed,
        fileAccessFailed,
        notInitialized,
        invalidAudioData,
        modelLoadFailed,
        modelCompilationFailed,
    };

    // "ASR processing failed: <message>"
    static ASRError processingFailed(const std::string& message);
    // The message itself.
    static ASRError unsupportedPlatform(const std::string& message);
    // "Streaming audio conversion failed: <underlying description>"
    static ASRError streamingConversionFailed(const std::string& underlyingDescription);
    // "Failed to access audio file at <path>: <underlying description>"
    static ASRError fileAccessFailed(const std::string& path, const std::string& underlyingDescription);
    static ASRError notInitialized();
    static ASRError invalidAudioData();
    static ASRError modelLoadFailed();
    static ASRError modelCompilationFailed();

    Kind kind() const noexcept { return kind_; }
    // The message, path or underlying description the case carries ("" for none).
    const std::string& payload() const noexcept { return payload_; }

private:
    ASRError(Kind kind, const std::string& description, std::string payload = {})
        : std::runtime_error(description), kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    std::string payload_;
};

}  // namespace vokaline
