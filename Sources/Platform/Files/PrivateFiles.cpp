#include "Platform/Files/PrivateFiles.h"

#include "Platform/Files/PosixError.h"
#include "Platform/UUID.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {

void createPrivateDirectories(const fs::path& folder, mode_t mode) {
    std::error_code error;
    if (fs::is_directory(folder, error)) return;
    fs::path built;
    for (const auto& component : folder) {
        built /= component;
        if (fs::is_directory(built, error)) continue;
        if (::mkdir(built.c_str(), mode) != 0 && errno != EEXIST)
            throw fs::filesystem_error("cannot create folder", built, std::error_code(errno, std::generic_category()));
        if (!fs::is_directory(built, error))
            throw fs::filesystem_error("cannot create folder", built, std::make_error_code(std::errc::not_a_directory));
    }
}

fs::path temporarySiblingPath(const fs::path& target) {
    const std::string tag = UUID::random().string().substr(0, 8);
    return target.parent_path() / ("." + target.filename().string() + "." + tag + ".tmp");
}

void writeAllData(std::string_view bytes, int fileDescriptor) {
    size_t offset = 0;
    while (offset < bytes.size()) {
        const ssize_t written = ::write(fileDescriptor, bytes.data() + offset, bytes.size() - offset);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw currentPosixError();
        }
        if (written == 0) throw posixError(PosixError::inputOutput);
        offset += static_cast<size_t>(written);
    }
}

void validateSingleLinkRegularFileDescriptor(int fileDescriptor) {
    struct stat status {};
    if (::fstat(fileDescriptor, &status) != 0) throw currentPosixError();
    if (!S_ISREG(status.st_mode)) throw posixError(PosixError::inappropriateFileType);
    if (status.st_nlink != 1) throw posixError(PosixError::tooManyLinks);
}

void writeFileAtomically(std::string_view bytes, const fs::path& target, mode_t mode) {
    const fs::path temporary = temporarySiblingPath(target);
    const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (descriptor < 0) throw currentPosixError();
    try {
        writeAllData(bytes, descriptor);
        if (::fsync(descriptor) != 0) throw currentPosixError();
    } catch (...) {
        ::close(descriptor);
        ::unlink(temporary.c_str());
        throw;
    }
    if (::close(descriptor) != 0) {
        const PosixError error = currentPosixError();
        ::unlink(temporary.c_str());
        throw error;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const PosixError error = currentPosixError();
        ::unlink(temporary.c_str());
        throw error;
    }
}

void appendPrivateFileData(std::string_view bytes, const fs::path& file, mode_t mode) {
    if (file.has_parent_path()) fs::create_directories(file.parent_path());
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
    if (descriptor < 0) throw currentPosixError();
    struct Closer {
        int descriptor;
        ~Closer() { ::close(descriptor); }
    } closer{descriptor};
    validateSingleLinkRegularFileDescriptor(descriptor);
    if (::fchmod(descriptor, mode) != 0) throw currentPosixError();
    writeAllData(bytes, descriptor);
}

}  // namespace platform
