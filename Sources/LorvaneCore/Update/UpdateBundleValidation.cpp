/*
 * Checks an unpacked installation before it may be offered. validateApp tests the folder's name
 * and its required files, reads the release file's ID and VERSION, walks the whole tree for
 * symbolic links, and runs the signature check last. Any failed step throws invalidBundle.
 * findSymbolicLink works through directory descriptors and fstatat and openat relative to them,
 * recursing once per nested folder.
 */
#include "LorvaneCore/Update/Detail/ReleaseFileReading.h"
#include "LorvaneCore/Update/UpdateConstants.h"
#include "LorvaneCore/Update/UpdateInstaller.h"
#include "LorvaneCore/Update/UpdateInstallerError.h"
#include "LorvaneCore/Update/UpdateSignature.h"
#include "Platform/Files/FileDescriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace lorvane::UpdateInstaller {

namespace {

constexpr const char* WRONG_IDENTITY = "неверный идентификатор или версия";

// unreadable lets the caller tell "a link exists" apart from "the tree could not be fully
// checked".
enum class LinkSearch { none, found, unreadable };

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

// Walks every item below `folder` (hidden ones too) without following links.
// Fails closed: a folder that cannot be listed or an item whose type cannot
// be read is `unreadable`.
LinkSearch findSymbolicLink(int folder) {
    // "." is reopened because fdopendir takes over its descriptor. The caller's folder descriptor
    // stays the caller's to close.
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return LinkSearch::unreadable;
    std::unique_ptr<DIR, DirectoryCloser> directory(::fdopendir(listing));
    // When fdopendir fails it owns nothing, so the fresh descriptor is closed here.
    if (!directory) {
        ::close(listing);
        return LinkSearch::unreadable;
    }
    // readdir returns null both at the end and on error. Only errno set during the call tells them
    // apart, so it is cleared before each read.
    errno = 0;
    while (const dirent* entry = ::readdir(directory.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat status {};
        if (::fstatat(::dirfd(directory.get()), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            return LinkSearch::unreadable;
        }
        if (S_ISLNK(status.st_mode)) return LinkSearch::found;
        if (S_ISDIR(status.st_mode)) {
            const int child =
                ::openat(::dirfd(directory.get()), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) return LinkSearch::unreadable;
            const LinkSearch inside = findSymbolicLink(child);
            ::close(child);
            if (inside != LinkSearch::none) return inside;
        }
        errno = 0;
    }
    return errno == 0 ? LinkSearch::none : LinkSearch::unreadable;
}

bool isOwnerExecutableFile(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & S_IXUSR) != 0;
}

bool isRegularFile(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

void validateApp(const fs::path& appPath, const std::string& expectedVersion, const std::string& signingPublicKey) {
    if (appPath.filename() != "lorvane") throw UpdateInstallerError::invalidBundle(WRONG_IDENTITY);
    // lstat means a link in place of either file fails the check, as does a launcher without the
    // owner's execute bit.
    if (!isRegularFile(appPath / "lorvane-release") || !isOwnerExecutableFile(appPath / "bin" / "lorvane")) {
        throw UpdateInstallerError::invalidBundle(WRONG_IDENTITY);
    }
    const auto release = readInstallationRelease(appPath);
    if (!release) throw UpdateInstallerError::invalidBundle(WRONG_IDENTITY);
    const auto identifier = release->find("ID");
    if (identifier == release->end() || identifier->second != UPDATE_BUNDLE_IDENTIFIER) {
        throw UpdateInstallerError::invalidBundle(WRONG_IDENTITY);
    }
    const auto version = release->find("VERSION");
    if (version == release->end() || version->second != expectedVersion) {
        throw UpdateInstallerError::invalidBundle(WRONG_IDENTITY);
    }

    const platform::FileDescriptor root(::open(appPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A root that cannot be opened as a real folder counts as unreadable.
    const LinkSearch links = root.isOpen() ? findSymbolicLink(root.get()) : LinkSearch::unreadable;
    if (links == LinkSearch::found) throw UpdateInstallerError::invalidBundle("архив содержит символическую ссылку");
    if (links == LinkSearch::unreadable) throw UpdateInstallerError::invalidBundle("не удалось проверить содержимое");

    if (auto failure = signatureFailure(appPath, signingPublicKey, UPDATE_BUNDLE_IDENTIFIER)) {
        throw UpdateInstallerError::invalidBundle(*failure);
    }
}

}  // namespace lorvane::UpdateInstaller
