#pragma once

#include <filesystem>
#include <string>

namespace lorvane {

// A path with "." and ".." pieces removed lexically (links are not resolved)
// and without a trailing "/" (except for "/" itself).
std::string standardizedPath(const std::filesystem::path& path);

}  // namespace lorvane
