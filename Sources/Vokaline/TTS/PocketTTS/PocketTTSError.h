#pragma once

#include <stdexcept>
#include <string>

namespace vokaline {

// The PocketTTS engine's public error; each case carries one text, what() is the description.
class PocketTTSError : public std::runtime_error {
public:
    enum class Kind { downloadFailed, corruptedModel, modelNotFound, processingFailed };

    // "Download failed: <detail>"
    static PocketTTSError downloadFailed(const std::string& detail);
    // "Model <name> is corrupted"
    static PocketTTSError corruptedModel(const std::string& name);
    // "Model <name> not found"
    static PocketTTSError modelNotFound(const std::string& name);
    // "Processing failed: <detail>"
    static PocketTTSError processingFailed(const std::string& detail);

    Kind kind() const noexcept { return kind_; }
    // The detail text or the model name, as given.
    const std::string& payload() const noexcept { return payload_; }

private:
    PocketTTSError(Kind kind, std::string payload, const std::string& description)
        : std::runtime_error(description), kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    std::string payload_;
};

}  // namespace vokaline
