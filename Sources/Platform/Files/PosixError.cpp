#include "Platform/Files/PosixError.h"

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

std::string describe(int code) {
    if (code == PosixError::inappropriateFileType) return "Inappropriate file type or format";
    return std::strerror(code);
}

}  // namespace

PosixError::PosixError(int code)
    : std::runtime_error("The operation couldn’t be completed. (POSIX error " + std::to_string(code) + " - " +
                         describe(code) + ")"),
      code_(code) {}

PosixError currentPosixError() {
    const int number = errno;
    // Linux numbers its errors from 1 to 133; anything else is unknown here.
    if (number <= 0 || number > 133) return PosixError(PosixError::inputOutput);
    return PosixError(number);
}

PosixError posixError(int code) { return PosixError(code); }

}  // namespace platform
