#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// The entries of `folder` (top level, hidden ones included) whose extension is
// exactly "json", in the order the listing returns them. Throws
// std::filesystem::filesystem_error when the folder cannot be listed.
std::vector<std::filesystem::path> listJsonFiles(const std::filesystem::path& folder);

// Reads every file of listJsonFiles(folder) in order and hands its content to
// `take`, which may keep or release it. A file that cannot be read (one larger than `maximumFileSize`
// included, which is left unread), or for which `take` throws, is passed to
// `skipped` with its file name and the reason, and the walk goes on.
void readJsonFiles(const std::filesystem::path& folder, const std::function<void(std::string&& contents)>& take,
                   const std::function<void(const std::string& fileName, const std::string& reason)>& skipped,
                   std::uintmax_t maximumFileSize = UINTMAX_MAX);

}  // namespace platform
