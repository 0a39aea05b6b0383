#pragma once

#include <cstddef>
#include <filesystem>
#include <iterator>
#include <system_error>

namespace lorvane::testing {

// How many entries `folder` holds (0 when it does not exist).
inline std::size_t entriesIn(const std::filesystem::path& folder) {
    std::error_code error;
    if (!std::filesystem::exists(folder, error)) return 0;
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

}  // namespace lorvane::testing
