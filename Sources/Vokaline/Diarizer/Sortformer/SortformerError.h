/*
 * Declares a std::runtime_error subclass that carries a Kind and the caller's bare message beside
 * the prefixed what() text. Instances come only from the static factories, because the constructor
 * is private.
 */
#pragma once

#include <stdexcept>
#include <string>

namespace vokaline {

// Failures of the Sortformer diarizer, its models and its streaming update.
class SortformerError : public std::runtime_error {
public:
    // There is one enumerator for each factory, so kind() lets callers branch without parsing
    // text.
    enum class Kind {
        modelLoadFailed,
        preprocessorFailed,
        inferenceFailed,
        invalidState,
        configurationError,
        insufficientChunkLength,
        insufficientPredsLength,
        notInitialized,
        invalidAudioData,
    };

    static SortformerError modelLoadFailed(const std::string& message);
    static SortformerError preprocessorFailed(const std::string& message);
    static SortformerError inferenceFailed(const std::string& message);
    static SortformerError invalidState(const std::string& message);
    static SortformerError configurationError(const std::string& message);
    static SortformerError insufficientChunkLength(const std::string& message);
    static SortformerError insufficientPredsLength(const std::string& message);
    static SortformerError notInitialized();
    static SortformerError invalidAudioData();

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }

    // Compares only the kind and the bare message. The what() text adds nothing here, because each
    // factory builds it from those two values.
    friend bool operator==(const SortformerError& a, const SortformerError& b) {
        return a.kind_ == b.kind_ && a.message_ == b.message_;
    }

private:
    // The message defaults to empty for the two factories that take no argument.
    SortformerError(Kind kind, const std::string& description, std::string message = {})
        : std::runtime_error(description), kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
};

}  // namespace vokaline
