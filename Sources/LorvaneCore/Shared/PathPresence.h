#pragma once

#include <filesystem>

namespace lorvane {

// Whether anything is at `path` itself: a link counts even when what it points
// at is missing, since the link is not followed.
bool existsWithoutFollowing(const std::filesystem::path& path);

}  // namespace lorvane
