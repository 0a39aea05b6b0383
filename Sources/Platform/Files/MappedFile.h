#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace platform {

// A file's contents mapped read-only into memory. An empty file is not mapped
// (the system refuses a zero-length mapping) and reads as no bytes.
class MappedFile {
public:
    // Throws PosixError when the file cannot be opened, examined or mapped;
    // anything but a regular file is refused (see openRegularFileForReading).
    static std::shared_ptr<const MappedFile> open(const std::filesystem::path& path);
    // The first `size` bytes of a file open for reading (the caller keeps its
    // descriptor). Throws PosixError when it cannot be mapped.
    static std::shared_ptr<const MappedFile> map(int descriptor, size_t size);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    MappedFile(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    const uint8_t* data_;
    size_t size_;
};

}  // namespace platform
