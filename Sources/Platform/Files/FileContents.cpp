#include "Platform/Files/FileContents.h"

#include "Platform/Files/PosixError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

struct Descriptor {
    int number;
    ~Descriptor() {
        if (number >= 0) ::close(number);
    }
};

}  // namespace

int openRegularFileForReading(const std::filesystem::path& file) {
    // O_NONBLOCK so that a named pipe in place of a file cannot stall the open;
    // anything but a regular file is refused before a single read.
    Descriptor descriptor{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (descriptor.number < 0) throw currentPosixError();
    struct stat status {};
    if (::fstat(descriptor.number, &status) != 0) throw currentPosixError();
    if (!S_ISREG(status.st_mode))
        throw posixError(S_ISDIR(status.st_mode) ? EISDIR : PosixError::inappropriateFileType);
    // A regular file's reads do not block anyway; callers get ordinary semantics.
    const int flags = ::fcntl(descriptor.number, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor.number, F_SETFL, flags & ~O_NONBLOCK) != 0) throw currentPosixError();
    const int opened = descriptor.number;
    descriptor.number = -1;
    return opened;
}

void requireRegularFile(const std::filesystem::path& file) { ::close(openRegularFileForReading(file)); }

std::string readFileContents(const std::filesystem::path& file, std::uintmax_t maximumSize) {
    const Descriptor descriptor{openRegularFileForReading(file)};
    struct stat status {};
    if (::fstat(descriptor.number, &status) != 0) throw currentPosixError();
    if (static_cast<std::uintmax_t>(status.st_size) > maximumSize) throw posixError(EFBIG);
    std::string contents;
    size_t filled = 0;
    if (status.st_size > 0) contents.resize(static_cast<size_t>(status.st_size));
    while (true) {
        // Read straight into the string; once it is full, a small probe tells
        // whether the file grew since fstat or has been read to its end.
        char probe[4096];
        const bool full = filled == contents.size();
        const ssize_t count = full ? ::read(descriptor.number, probe, sizeof probe)
                                   : ::read(descriptor.number, contents.data() + filled, contents.size() - filled);
        if (count < 0) {
            if (errno == EINTR) continue;
            throw currentPosixError();
        }
        if (count == 0) break;
        if (full) {
            if (filled + static_cast<size_t>(count) > maximumSize) throw posixError(EFBIG);
            contents.append(probe, static_cast<size_t>(count));
            contents.resize(contents.size() + 65536);
        }
        filled += static_cast<size_t>(count);
    }
    contents.resize(filled);
    return contents;
}

}  // namespace platform
