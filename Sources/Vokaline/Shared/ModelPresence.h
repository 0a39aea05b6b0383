#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

// Whether a model file of the cache counts as there. Anything counts when
// something exists at its path (a file, a folder, even a dangling link),
// except a model bundle (a name ending in ".mlmodelc" or ".mlpackage") that is
// a folder without its program: a download cut off inside the bundle leaves
// one, and it is fetched again rather than loaded. What else stands at a
// bundle's name is left to the loader's checks.
namespace vokaline::ModelPresence {

bool isBundleName(std::string_view name);

bool isPresent(const std::filesystem::path& path);

// Whether each name is present inside the folder.
bool allPresent(const std::filesystem::path& folder, const std::set<std::string>& names);

}  // namespace vokaline::ModelPresence
