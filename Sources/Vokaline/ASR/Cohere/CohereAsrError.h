#pragma once

#include <stdexcept>
#include <string>

namespace vokaline {

// The Cohere recognizer's failures; what() is the description, a fixed
// prefix per kind followed by the message.
class CohereAsrError : public std::runtime_error {
public:
    enum class Kind { modelNotFound, encodingFailed, decodingFailed, invalidInput, generationFailed };

    // "Model not found: <message>"
    static CohereAsrError modelNotFound(const std::string& message);
    // "Encoding failed: <message>"
    static CohereAsrError encodingFailed(const std::string& message);
    // "Decoding failed: <message>"
    static CohereAsrError decodingFailed(const std::string& message);
    // "Invalid input: <message>"
    static CohereAsrError invalidInput(const std::string& message);
    // "Generation failed: <message>"
    static CohereAsrError generationFailed(const std::string& message);

    Kind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }

private:
    CohereAsrError(Kind kind, const std::string& prefix, const std::string& message)
        : std::runtime_error(prefix + message), kind_(kind), message_(message) {}

    Kind kind_;
    std::string message_;
};

}  // namespace vokaline
