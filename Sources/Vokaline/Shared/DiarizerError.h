/*
 * Declares the diarizer's error type: a runtime_error whose what() text is set by one factory per
 * Kind, with an optional message kept apart from it. Only the factories can build one, as the
 * constructor is private.
 */
#pragma once

#include <stdexcept>
#include <string>

namespace vokaline {

// Failures of the online diarizer and of the package's aligned-memory helpers.
class DiarizerError : public std::runtime_error {
public:
    enum class Kind {
        processingFailed,
        notInitialized,
        modelDownloadFailed,
        modelCompilationFailed,
        embeddingExtractionFailed,
        invalidAudioData,
        memoryAllocationFailed,
        invalidArrayBounds,
    };

    static DiarizerError processingFailed(const std::string& message);  // "Processing failed: <message>"
    static DiarizerError notInitialized();
    static DiarizerError modelDownloadFailed();
    static DiarizerError modelCompilationFailed();
    static DiarizerError embeddingExtractionFailed();
    static DiarizerError invalidAudioData();
    static DiarizerError memoryAllocationFailed();
    static DiarizerError invalidArrayBounds();

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }

    // Equality ignores the what() text and compares kind and message, so two processingFailed
    // errors match only when their messages match.
    friend bool operator==(const DiarizerError& a, const DiarizerError& b) {
        return a.kind_ == b.kind_ && a.message_ == b.message_;
    }

private:
    DiarizerError(Kind kind, const std::string& description, std::string message = {})
        : std::runtime_error(description), kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
};

}  // namespace vokaline
