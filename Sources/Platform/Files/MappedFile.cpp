/*
 * Maps a regular file read-only and private, handing it out through a shared pointer whose last
 * owner unmaps it.
 */
#include "Platform/Files/MappedFile.h"

#include "Platform/Files/FileContents.h"
#include "Platform/Files/FileDescriptor.h"
#include "Platform/Files/PosixError.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::shared_ptr<const MappedFile> MappedFile::open(const std::filesystem::path& path) {
    const FileDescriptor file(openRegularFileForReading(path));
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) throw currentPosixError();
    // The descriptor is closed on return; the mapping made from it stays valid.
    return map(file.get(), static_cast<size_t>(status.st_size));
}

std::shared_ptr<const MappedFile> MappedFile::map(int descriptor, size_t size) {
    void* data = nullptr;
    // For size 0 nothing is mapped, and data() stays null.
    if (size > 0) {
        data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, descriptor, 0);
        if (data == MAP_FAILED) throw currentPosixError();
    }
    return std::shared_ptr<const MappedFile>(new MappedFile(static_cast<const uint8_t*>(data), size));
}

MappedFile::~MappedFile() {
    if (data_) ::munmap(const_cast<uint8_t*>(data_), size_);
}

}  // namespace platform
