/*
 * Manages a file with a unique name in the temporary folder that is removed when its owning value
 * is destroyed or assigned over, and moves files between paths. A non-empty path_ marks ownership:
 * moving from a value, release and moveTo empty its path, so only the receiving value later
 * removes the file.
 */
#include "Platform/Http/TemporaryFile.h"

#include "Platform/Files/Folders.h"
#include "Platform/Files/MoveItem.h"
#include "Platform/Files/PosixError.h"
#include "Platform/Files/PrivateFiles.h"

#include <cerrno>
#include <cstdio>
#include <stdlib.h>
#include <unistd.h>

namespace platform {

TemporaryFile TemporaryFile::create(const std::string& prefix) {
    std::string pattern = (folders::temporary() / (prefix + "XXXXXX")).string();
    // mkstemp replaces XXXXXX in place and creates the file; the descriptor is closed at once
    // because callers reopen the file by path.
    int descriptor = ::mkstemp(pattern.data());
    if (descriptor < 0) throw currentPosixError();
    ::close(descriptor);
    return TemporaryFile(pattern);
}

TemporaryFile::~TemporaryFile() { removeNow(); }

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept : path_(other.release()) {}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
    if (this != &other) {
        // This value's own file is removed before it takes the other's path.
        removeNow();
        path_ = other.release();
    }
    return *this;
}

void TemporaryFile::moveTo(const std::filesystem::path& destination) {
    moveFile(path_, destination);
    path_.clear();
}

std::filesystem::path TemporaryFile::release() {
    std::filesystem::path path = std::move(path_);
    // Cleared explicitly so the destructor sees an empty path whatever the moved-from path holds.
    path_.clear();
    return path;
}

void TemporaryFile::removeNow() noexcept {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    path_.clear();
}

void moveFile(const std::filesystem::path& source, const std::filesystem::path& destination) {
    std::error_code error;
    std::filesystem::rename(source, destination, error);
    if (!error) return;
    // Only a cross-device rename falls back to copying; any other failure throws.
    if (error != std::errc::cross_device_link) {
        throw std::filesystem::filesystem_error("cannot move file", source, destination, error);
    }
    // Copy beside the destination and rename it into place, so a copy that
    // fails part way (a full disk) never leaves a partial file there.
    copyIntoPlace(source, destination);
    std::filesystem::remove(source);
}

}  // namespace platform
