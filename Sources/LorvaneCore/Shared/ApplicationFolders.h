#pragma once

#include <filesystem>

namespace lorvane {

// The application's data folder (${XDG_DATA_HOME:-~/.local/share}/Lorvane),
// created 0700 with its parents when missing; an existing folder is untouched.
// Throws std::filesystem::filesystem_error when it cannot be made.
std::filesystem::path applicationSupportDirectory();

}  // namespace lorvane
