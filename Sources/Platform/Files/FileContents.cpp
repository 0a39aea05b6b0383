#include "Platform/Files/FileContents.h"

#include "Platform/Files/PosixError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::string readFileContents(const std::filesystem::path& file) {
    // O_NONBLOCK so that a named pipe in place of a file cannot stall the open;
    // anything but a regular file is refused before a single read.
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) throw currentPosixError();
    std::string contents;
    struct stat status {};
    size_t filled = 0;
    if (::fstat(descriptor, &status) != 0) {
        const PosixError error = currentPosixError();
        ::close(descriptor);
        throw error;
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(descriptor);
        throw posixError(S_ISDIR(status.st_mode) ? EISDIR : PosixError::inappropriateFileType);
    }
    if (status.st_size > 0) contents.resize(static_cast<size_t>(status.st_size));
    while (true) {
        // Read straight into the string; once it is full, a small probe tells
        // whether the file grew since fstat or has been read to its end.
        char probe[4096];
        const bool full = filled == contents.size();
        const ssize_t count = full ? ::read(descriptor, probe, sizeof probe)
                                   : ::read(descriptor, contents.data() + filled, contents.size() - filled);
        if (count < 0) {
            if (errno == EINTR) continue;
            const PosixError error = currentPosixError();
            ::close(descriptor);
            throw error;
        }
        if (count == 0) break;
        if (full) {
            contents.append(probe, static_cast<size_t>(count));
            contents.resize(contents.size() + 65536);
        }
        filled += static_cast<size_t>(count);
    }
    contents.resize(filled);
    ::close(descriptor);
    return contents;
}

}  // namespace platform
