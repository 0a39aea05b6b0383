#pragma once

#include "Platform/DescriptionLanguage.h"

#include <stdexcept>
#include <string>

namespace platform {

// An error of the POSIX error domain: a code and its readable text.
// Codes are the system's error numbers, plus the one code the desktop
// platform has and Linux lacks (inappropriate file type). Its what() is the
// English text; localizedDescription gives either language.
class PosixError : public std::runtime_error {
public:
    static constexpr int inappropriateFileType = 79;  // EFTYPE
    static constexpr int tooManyLinks = 31;           // EMLINK
    static constexpr int inputOutput = 5;             // EIO
    static constexpr int interrupted = 4;             // EINTR

    explicit PosixError(int code);
    int code() const noexcept { return code_; }

    std::string localizedDescription(DescriptionLanguage language) const;

private:
    int code_;
};

// The error for the current errno; a number that is no known code becomes EIO.
PosixError currentPosixError();
PosixError posixError(int code);

}  // namespace platform
