#pragma once

#include <filesystem>
#include <set>
#include <string>

// Presence tests of the speech-synthesis caches: a file counts as present when
// anything exists at its path (a file, a folder, even a dangling link); present
// files are never checked or replaced.
namespace vokaline::CachedFiles {

bool isPresent(const std::filesystem::path& path);

// Whether each name is present inside the folder.
bool allPresent(const std::filesystem::path& folder, const std::set<std::string>& names);

}  // namespace vokaline::CachedFiles
