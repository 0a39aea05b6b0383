#pragma once

#include <stdexcept>
#include <string>

namespace lorvane {

// A diarization that failed on the audio, with its Russian description as what().
class DiarizationError : public std::runtime_error {
public:
    enum class Kind { audioUnreadable };

    static DiarizationError audioUnreadable(std::string reason);

    Kind kind() const noexcept { return Kind::audioUnreadable; }
    const std::string& reason() const noexcept { return reason_; }

private:
    explicit DiarizationError(std::string reason);
    std::string reason_;
};

}  // namespace lorvane
