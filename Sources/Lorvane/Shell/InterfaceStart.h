#pragma once

#include <filesystem>
#include <vector>

namespace lorvane {

// Starts the windowed program with the files it was opened with and returns
// its exit status once its event loop has ended.
int startInterface(const std::vector<std::filesystem::path>& files);

}  // namespace lorvane
