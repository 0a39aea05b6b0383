/*
 * Moves items by rename when that succeeds; when rename reports a cross-device link, it copies
 * into a hidden sibling, renames that into place and then removes the source.
 */
#include "Platform/Files/MoveItem.h"

#include "Platform/Files/PrivateFiles.h"

namespace platform {

namespace fs = std::filesystem;

void copyIntoPlace(const fs::path& source, const fs::path& destination) {
    const fs::path staging = temporarySiblingPath(destination);
    std::error_code error;
    try {
        fs::copy(source, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        fs::rename(staging, destination);
    } catch (...) {
        // The error_code form keeps a cleanup failure from replacing the exception being rethrown.
        fs::remove_all(staging, error);
        throw;
    }
}

void moveItem(const fs::path& source, const fs::path& destination) {
    moveItem(source, destination,
             [](const fs::path& from, const fs::path& to, std::error_code& error) { fs::rename(from, to, error); });
}

void moveItem(const fs::path& source, const fs::path& destination, const RenameFunction& rename) {
    std::error_code error;
    // symlink_status is used so that a link, even a dangling one, is moved itself and counts as an
    // existing item.
    if (!fs::exists(fs::symlink_status(source, error)))
        throw fs::filesystem_error("cannot move", source, destination,
                                   error ? error : std::make_error_code(std::errc::no_such_file_or_directory));
    if (fs::exists(fs::symlink_status(destination, error)))
        throw fs::filesystem_error("cannot move onto an existing item", source, destination,
                                   std::make_error_code(std::errc::directory_not_empty));
    rename(source, destination, error);
    if (!error) return;
    // Only EXDEV falls through to the copy; any other rename failure is reported as it is.
    if (error != std::errc::cross_device_link) throw fs::filesystem_error("cannot move", source, destination, error);
    copyIntoPlace(source, destination);
    fs::remove_all(source);
}

}  // namespace platform
