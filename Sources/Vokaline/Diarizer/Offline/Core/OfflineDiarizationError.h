/*
 * Declares the diarizer's exception type, which carries a Kind tag and the bare message beside
 * what(). The constructor is protected, so callers create instances only through the static
 * factories, though derived classes may still reach it. Equality compares only the Kind and the
 * bare message and ignores the what() text.
 */
#pragma once

#include <stdexcept>
#include <string>

namespace vokaline {

// What every stage of the offline diarizer throws. The description is a fixed
// prefix per case followed by the message ("Invalid configuration: …").
class OfflineDiarizationError : public std::runtime_error {
public:
    enum class Kind {
        modelNotLoaded,
        invalidConfiguration,
        invalidBatchSize,
        processingFailed,
        exportFailed,
        noSpeechDetected
    };

    static OfflineDiarizationError modelNotLoaded(const std::string& message);
    static OfflineDiarizationError invalidConfiguration(const std::string& message);
    static OfflineDiarizationError invalidBatchSize(const std::string& message);
    static OfflineDiarizationError processingFailed(const std::string& message);
    static OfflineDiarizationError exportFailed(const std::string& message);
    static OfflineDiarizationError noSpeechDetected();

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }

    friend bool operator==(const OfflineDiarizationError& a, const OfflineDiarizationError& b) {
        return a.kind_ == b.kind_ && a.message_ == b.message_;
    }

protected:
    // description becomes what() through runtime_error; message is moved into its own field and
    // keeps no prefix.
    OfflineDiarizationError(Kind kind, const std::string& description, std::string message)
        : std::runtime_error(description), kind_(kind), message_(std::move(message)) {}

private:
    Kind kind_;
    std::string message_;
};

}  // namespace vokaline
