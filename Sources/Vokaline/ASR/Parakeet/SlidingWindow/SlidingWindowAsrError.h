#pragma once

#include "Vokaline/Shared/AudioSource.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace vokaline {

// The sliding-window recognizer's failures; what() is the readable description.
class SlidingWindowAsrError : public std::runtime_error {
public:
    enum class Kind {
        streamAlreadyExists,
        audioBufferProcessingFailed,
        audioConversionFailed,
        modelProcessingFailed,
        invalidConfiguration,
        modelsNotLoaded,
        bufferOverflow,
    };

    // "A stream already exists for source: <microphone|system>"
    static SlidingWindowAsrError streamAlreadyExists(AudioSource source);
    // "Audio buffer processing failed: <underlying description>"
    static SlidingWindowAsrError audioBufferProcessingFailed(std::exception_ptr underlying);
    // "Audio conversion failed: <underlying description>"
    static SlidingWindowAsrError audioConversionFailed(std::exception_ptr underlying);
    // "Model processing failed: <underlying description>"
    static SlidingWindowAsrError modelProcessingFailed(std::exception_ptr underlying);
    // "Invalid configuration: <message>"
    static SlidingWindowAsrError invalidConfiguration(const std::string& message);
    static SlidingWindowAsrError modelsNotLoaded();
    static SlidingWindowAsrError bufferOverflow();

    Kind kind() const noexcept { return kind_; }
    // The error a case wraps (null for the cases without one).
    const std::exception_ptr& underlying() const noexcept { return underlying_; }
    std::optional<AudioSource> source() const noexcept { return source_; }

    // The underlying error's description, as the cases quote it.
    static std::string describe(const std::exception_ptr& error);

private:
    SlidingWindowAsrError(Kind kind, const std::string& description, std::exception_ptr underlying = nullptr,
                          std::optional<AudioSource> source = std::nullopt)
        : std::runtime_error(description), kind_(kind), underlying_(std::move(underlying)), source_(source) {}

    Kind kind_;
    std::exception_ptr underlying_;
    std::optional<AudioSource> source_;
};

}  // namespace vokaline
