#pragma once

#include <stdexcept>
#include <string>

namespace lorvane {

// Why a downloaded speech model folder failed its integrity check. Paths are
// relative to the model folder; the description (what()) is English, like the
// speech package's own errors.
class ModelIntegrityError : public std::runtime_error {
public:
    enum class Kind { invalidManifestPath, missingFile, unexpectedFile, invalidFileType, digestMismatch };

    static ModelIntegrityError invalidManifestPath(const std::string& text);
    static ModelIntegrityError missingFile(const std::string& path);
    static ModelIntegrityError unexpectedFile(const std::string& path);
    static ModelIntegrityError invalidFileType(const std::string& path);
    static ModelIntegrityError digestMismatch(const std::string& path, const std::string& expected,
                                              const std::string& actual);

    Kind kind() const noexcept { return kind_; }
    // The manifest text or the relative path the error names.
    const std::string& path() const noexcept { return path_; }
    // Only for digestMismatch: the manifest's digest (lower case) and the file's.
    const std::string& expected() const noexcept { return expected_; }
    const std::string& actual() const noexcept { return actual_; }

private:
    ModelIntegrityError(Kind kind, const std::string& description, std::string path, std::string expected = {},
                        std::string actual = {});

    Kind kind_;
    std::string path_;
    std::string expected_;
    std::string actual_;
};

}  // namespace lorvane
