#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace lorvane {

// The parsed "lorvane-release" of an installation folder; none when it is not
// a regular file (links are not followed), is too large to be one, cannot be
// read completely or does not parse.
std::optional<std::map<std::string, std::string>> readInstallationRelease(const std::filesystem::path& installation);

}  // namespace lorvane
