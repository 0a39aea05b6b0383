#pragma once

#include <filesystem>

namespace platform {

// A file made in the temporary folder (${TMPDIR:-/tmp}) that is removed when
// the value goes away, unless it was moved into place or released first.
class TemporaryFile {
public:
    // Creates an empty file "<prefix>XXXXXX" (0600) in the temporary folder.
    static TemporaryFile create(const std::string& prefix);

    TemporaryFile() = default;
    ~TemporaryFile();
    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&& other) noexcept;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Moves the file to `destination` (see moveFile) and stops owning it.
    void moveTo(const std::filesystem::path& destination);
    // Stops owning the file and gives its path; the caller removes it.
    std::filesystem::path release();

private:
    explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
    void removeNow() noexcept;

    std::filesystem::path path_;
};

// Moves a file with rename(2), falling back to copy-and-remove when the two
// paths lie on different file systems (the copy goes to a hidden sibling of
// the destination first, so a failed copy leaves nothing in its place).
// Throws std::filesystem::filesystem_error.
void moveFile(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace platform
