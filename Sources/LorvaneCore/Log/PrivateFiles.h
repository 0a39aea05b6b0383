#pragma once

#include "Platform/Files/PosixError.h"
#include "Platform/Files/PrivateFiles.h"

#include <filesystem>
#include <string_view>
#include <sys/types.h>

// The engine's primitives for files private to the user.
namespace lorvane {

inline constexpr mode_t PRIVATE_LOG_FILE_MODE = 0600;
inline constexpr mode_t PRIVATE_HELPER_FILE_MODE = 0600;

using platform::currentPosixError;
using platform::PosixError;
using platform::posixError;
using platform::validateSingleLinkRegularFileDescriptor;
using platform::writeAllData;

// Appends bytes to a private file, creating it (mode 0600) and its folder when
// missing. Refuses anything but a regular file with one link (EFTYPE, EMLINK)
// and narrows a wider mode back to 0600. Throws PosixError or, when the folder
// cannot be made, std::filesystem::filesystem_error.
void appendPrivateLogData(std::string_view bytes, const std::filesystem::path& file);

// The application's data folder (${XDG_DATA_HOME:-~/.local/share}/Lorvane),
// created 0700 with its parents when missing; an existing folder is untouched.
// Throws std::filesystem::filesystem_error when it cannot be made.
std::filesystem::path applicationSupportDirectory();

// The text under which a file may appear in a log line: its last path
// component, trimmed; "<local path>" when that is empty or "/".
std::string privacySafeLogPath(const std::filesystem::path& path);
// The two known bundle locations are returned whole; anything else as above.
std::string privacySafeBundlePath(const std::string& path);

}  // namespace lorvane
