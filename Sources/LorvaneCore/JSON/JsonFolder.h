#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace lorvane {

// The entries of `folder` (top level, hidden ones included) whose extension is
// exactly "json", in the order the listing returns them. Throws
// std::filesystem::filesystem_error when the folder cannot be listed.
std::vector<std::filesystem::path> listJsonFiles(const std::filesystem::path& folder);

// Reads every file of listJsonFiles(folder) in order and hands its content to
// `take`. A file that cannot be read, or for which `take` throws, is skipped
// with the log line `skipLinePrefix` + file name + " — " + reason.
void readJsonFiles(const std::filesystem::path& folder, const std::string& skipLinePrefix,
                   const std::function<void(const std::string& contents)>& take);

}  // namespace lorvane
