#pragma once

#include <stdexcept>
#include <string>

namespace vokaline {

// The error that speech-synthesis components share; each case carries one text.
class TTSError : public std::runtime_error {
public:
    enum class Kind { downloadFailed, corruptedModel, modelNotFound, processingFailed };

    static TTSError downloadFailed(const std::string& detail);
    static TTSError corruptedModel(const std::string& name);
    static TTSError modelNotFound(const std::string& name);
    static TTSError processingFailed(const std::string& detail);

    Kind kind() const noexcept { return kind_; }
    // The detail text or the model name, as given.
    const std::string& payload() const noexcept { return payload_; }

private:
    TTSError(Kind kind, std::string payload, const std::string& description)
        : std::runtime_error(description), kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    std::string payload_;
};

}  // namespace vokaline
