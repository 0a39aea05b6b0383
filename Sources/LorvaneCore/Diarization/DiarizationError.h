#pragma once

#include <stdexcept>
#include <string>

namespace lorvane {

// A diarization that failed, with its description as what(): Russian for
// audio it could not read; for models in a format this build cannot run, in
// the interface language (platform::descriptionLanguage()), as the user reads it.
class DiarizationError : public std::runtime_error {
public:
    enum class Kind { audioUnreadable, modelFormatUnsupported };

    static DiarizationError audioUnreadable(std::string reason);
    static DiarizationError modelFormatUnsupported();

    Kind kind() const noexcept { return kind_; }
    // Why the audio could not be read (empty for the other kind).
    const std::string& reason() const noexcept { return reason_; }

private:
    DiarizationError(Kind kind, const std::string& description, std::string reason);
    Kind kind_;
    std::string reason_;
};

}  // namespace lorvane
