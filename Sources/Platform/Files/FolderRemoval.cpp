/*
 * Empties a folder given as an open descriptor, depth first: each level's names are listed in
 * full, then files and links are unlinked, and subfolders are opened relative to their parent,
 * emptied by the same call and removed.
 */
#include "Platform/Files/FolderRemoval.h"

#include "Platform/Files/FileDescriptor.h"
#include "Platform/Files/PosixError.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace platform {

namespace {

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

// The names in the folder, "." and ".." left out. They are read in full
// before anything is removed, so the listing never sees its own removals.
std::vector<std::string> entryNames(int folder) {
    // A fresh descriptor is opened for the listing because fdopendir takes over the one it gets
    // and closedir closes it; the caller's folder stays open.
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) throw currentPosixError();
    std::unique_ptr<DIR, DirectoryCloser> directory(::fdopendir(listing));
    if (!directory) {
        const PosixError error = currentPosixError();
        ::close(listing);
        throw error;
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure; only errno, cleared before each call,
    // tells them apart.
    errno = 0;
    while (const dirent* entry = ::readdir(directory.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
        errno = 0;
    }
    if (errno != 0) throw currentPosixError();
    return names;
}

}  // namespace

void removeFolderContents(int folder) {
    for (const std::string& name : entryNames(folder)) {
        struct stat status {};
        if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry gone since the listing was read is skipped.
            if (errno == ENOENT) continue;
            throw currentPosixError();
        }
        if (S_ISDIR(status.st_mode)) {
            const FileDescriptor child(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child.isOpen()) throw currentPosixError();
            removeFolderContents(child.get());
            // The subfolder is emptied first because AT_REMOVEDIR removes only an empty folder.
            if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) throw currentPosixError();
        } else if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
            throw currentPosixError();
        }
    }
}

}  // namespace platform
