#pragma once

#include <stdexcept>
#include <string>

namespace vokaline {

// Failures of the LS-EEND model, its feature provider and its diarizer. The
// message is the whole text; notInitialized carries none.
class LSEENDError : public std::runtime_error {
public:
    enum class Kind { initializationFailed, inferenceFailed, invalidInputSize, notInitialized };

    static LSEENDError initializationFailed(const std::string& message);
    static LSEENDError inferenceFailed(const std::string& message);
    static LSEENDError invalidInputSize(const std::string& message);
    static LSEENDError notInitialized();

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }

    friend bool operator==(const LSEENDError& a, const LSEENDError& b) {
        return a.kind_ == b.kind_ && a.message_ == b.message_;
    }

private:
    LSEENDError(Kind kind, const std::string& description, std::string message)
        : std::runtime_error(description), kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
};

}  // namespace vokaline
