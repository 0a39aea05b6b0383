#pragma once

#include <filesystem>

namespace vokaline {

// Whether something exists at the path (following links); false when it cannot be told.
inline bool pathExists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

}  // namespace vokaline
