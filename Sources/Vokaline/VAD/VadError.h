#pragma once

#include <stdexcept>
#include <string>

namespace vokaline {

// The voice activity detector's failures; what() is the readable description.
class VadError : public std::runtime_error {
public:
    enum class Kind { modelProcessingFailed, notInitialized, modelLoadingFailed };

    // "Model processing failed: <message>"
    static VadError modelProcessingFailed(const std::string& message);
    // "VAD system not initialized"
    static VadError notInitialized();
    // "Failed to load VAD model"
    static VadError modelLoadingFailed();
    // "Failed to load VAD model: <reason>"
    static VadError modelLoadingFailed(const std::string& reason);

    Kind kind() const noexcept { return kind_; }
    // The text modelProcessingFailed carries, or the reason a load was
    // refused ("" for the other cases).
    const std::string& message() const noexcept { return message_; }

private:
    VadError(Kind kind, const std::string& description, std::string message = {})
        : std::runtime_error(description), kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
};

}  // namespace vokaline
