/*
 * Creates private folders and files: folders are made component by component or under fresh random
 * names, and files are written through a hidden sibling that is fsynced and renamed over the
 * target. Leftover siblings are swept once per folder; temporarySiblingPath makes the names that
 * siblingTarget later recognises, so the two formats must change together.
 */
#include "Platform/Files/PrivateFiles.h"

#include "Platform/Files/PosixError.h"
#include "Platform/UUID.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {

void createPrivateDirectories(const fs::path& folder, mode_t mode) {
    std::error_code error;
    if (fs::is_directory(folder, error)) return;
    fs::path built;
    // For "/a/b" the components are "/", "a" and "b", so built runs through "/", "/a" and "/a/b",
    // and only the missing ones are created.
    for (const auto& component : folder) {
        built /= component;
        if (fs::is_directory(built, error)) continue;
        // EEXIST is tolerated because another process may create the folder in between; the check
        // below still refuses a file standing in its place.
        if (::mkdir(built.c_str(), mode) != 0 && errno != EEXIST)
            throw fs::filesystem_error("cannot create folder", built, std::error_code(errno, std::generic_category()));
        if (!fs::is_directory(built, error))
            throw fs::filesystem_error("cannot create folder", built, std::make_error_code(std::errc::not_a_directory));
    }
}

fs::path makeUniquePrivateFolder(const fs::path& parent, std::string_view prefix,
                                 const std::function<std::string()>& nextTag) {
    constexpr int attempts = 64;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const std::string tag = nextTag ? nextTag() : UUID::random().string().substr(0, 8);
        const fs::path folder = parent / (std::string(prefix) + tag);
        // mkdir creates atomically, so success means the name was free; EEXIST draws another tag,
        // and any other error stops at once.
        if (::mkdir(folder.c_str(), 0700) == 0) return folder;
        if (errno != EEXIST)
            throw fs::filesystem_error("cannot create folder", folder, std::error_code(errno, std::generic_category()));
    }
    throw fs::filesystem_error("no free folder name", parent, std::make_error_code(std::errc::file_exists));
}

fs::path temporarySiblingPath(const fs::path& target) {
    const std::string tag = UUID::random().string().substr(0, 8);
    // Example: "/data/notes.json" with tag 0A1B2C3D gives "/data/.notes.json.0A1B2C3D.tmp".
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
        // A write that returns 0 would loop forever, so it is reported as EIO.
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
    // O_EXCL refuses an existing file or link at the sibling name, so the content never goes into
    // something already there.
    const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (descriptor < 0) throw currentPosixError();
    try {
        writeAllData(bytes, descriptor);
        // fsync comes before the rename, so the target is only replaced by content already on
        // disk.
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

namespace {

// The target name of a hidden sibling: ".NAME.XXXXXXXX.tmp" with eight upper-case hex digits.
std::optional<std::string_view> siblingTarget(std::string_view name) {
    constexpr std::string_view suffix = ".tmp";
    constexpr size_t tagLength = 8;
    // The shortest accepted form is 15 characters: the dot, a one-character name, the dot, eight
    // digits and ".tmp".
    if (name.size() < 1 + 1 + 1 + tagLength + suffix.size() || name.front() != '.' || !name.ends_with(suffix))
        return std::nullopt;
    const size_t tagStart = name.size() - suffix.size() - tagLength;
    if (name[tagStart - 1] != '.') return std::nullopt;
    for (size_t i = tagStart; i < tagStart + tagLength; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return std::nullopt;
    }
    // Example: ".notes.json.0A1B2C3D.tmp" has 24 characters, tagStart 12 and the dot at 11, and
    // yields the 10 characters "notes.json" from index 1.
    return name.substr(1, tagStart - 2);
}

}  // namespace

void removeStaleTemporarySiblings(const fs::path& folder, const std::function<bool(std::string_view)>& isOwnTarget,
                                  std::chrono::seconds minimumAge) {
    const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return;
    DIR* listing = ::fdopendir(directory);
    // fdopendir takes over the descriptor only on success; on failure it is closed here.
    if (!listing) {
        ::close(directory);
        return;
    }
    const auto now = std::chrono::system_clock::now();
    while (const dirent* entry = ::readdir(listing)) {
        const std::optional<std::string_view> target = siblingTarget(entry->d_name);
        if (!target || target->empty() || !isOwnTarget(*target)) continue;
        struct stat status {};
        if (::fstatat(directory, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
            continue;
        const auto changed = std::chrono::system_clock::time_point(std::chrono::seconds(status.st_mtim.tv_sec));
        if (now - changed > minimumAge) ::unlinkat(directory, entry->d_name, 0);
    }
    ::closedir(listing);
}

StaleTemporarySiblingSweep::StaleTemporarySiblingSweep(std::function<bool(std::string_view)> isOwnTarget)
    : isOwnTarget_(std::move(isOwnTarget)) {}

void StaleTemporarySiblingSweep::beforeWriting(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    // lexically_normal makes "a/./b" and "a/b" one folder, and a folder already in the set is not
    // swept again. The sweep runs under the lock, so a second caller waits until it ends.
    if (!sweptFolders_.insert(folder.lexically_normal()).second) return;
    removeStaleTemporarySiblings(folder, isOwnTarget_);
}

void appendPrivateFileData(std::string_view bytes, const fs::path& file, mode_t mode) {
    if (file.has_parent_path()) fs::create_directories(file.parent_path());
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
    if (descriptor < 0) throw currentPosixError();
    struct Closer {
        int descriptor;
        ~Closer() { ::close(descriptor); }
    } closer{descriptor};
    // The check comes before fchmod and the write, so a file with other links, or of another kind,
    // is neither narrowed nor appended to.
    validateSingleLinkRegularFileDescriptor(descriptor);
    // O_CREAT's mode is cut by the umask and applies only to a new file; fchmod sets exactly
    // `mode` on a new or an existing file.
    if (::fchmod(descriptor, mode) != 0) throw currentPosixError();
    writeAllData(bytes, descriptor);
}

}  // namespace platform
