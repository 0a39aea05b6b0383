#pragma once

#include "Platform/DescriptionLanguage.h"

#include <filesystem>
#include <stdexcept>
#include <string>

namespace platform {

// A file error with the desktop platform's file error codes, the path it
// concerns and a readable description (its what(), in English).
class FileError : public std::runtime_error {
public:
    enum class Code { fileNoSuchFile = 4, fileReadCorruptFile = 259 };

    FileError(Code code, std::filesystem::path path, const std::string& description)
        : std::runtime_error(description), code_(code), path_(std::move(path)) {}

    Code code() const noexcept { return code_; }
    const std::filesystem::path& path() const noexcept { return path_; }

    // English: the description it was made with; Russian: the code's own text
    // naming the file.
    std::string localizedDescription(DescriptionLanguage language) const;

private:
    Code code_;
    std::filesystem::path path_;
};

}  // namespace platform
