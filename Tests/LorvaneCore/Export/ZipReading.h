#pragma once

#include <string>
#include <utility>
#include <vector>

namespace lorvane::testing {

// The entries of a ZIP archive held in memory, in archive order: name and
// contents. Fails the current test when the archive cannot be read.
std::vector<std::pair<std::string, std::string>> readZipEntries(const std::string& archive);

}  // namespace lorvane::testing
