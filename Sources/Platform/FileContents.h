#pragma once

#include <filesystem>
#include <string>

namespace platform {

// The whole content of a file, read in one go. Throws platform::PosixError with
// the system's error number (ENOENT for a missing file, ELOOP for a symbolic
// link loop, EISDIR for a folder...).
std::string readFileContents(const std::filesystem::path& file);

}  // namespace platform
