#pragma once

#include <filesystem>
#include <string>

namespace platform {

// The whole content of a file, read in one go. Throws platform::PosixError with
// the system's error number (ENOENT for a missing file, ELOOP for a symbolic
// link loop, EISDIR for a folder...); anything else that is not a regular file
// (a named pipe, a device) is refused with EFTYPE (79) without being read.
std::string readFileContents(const std::filesystem::path& file);

}  // namespace platform
