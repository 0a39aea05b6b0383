#pragma once

#include <filesystem>
#include <functional>
#include <system_error>

namespace platform {

// Renames `source` to `destination`. The injected form lets tests stand in
// for rename(2) (to fail it with EXDEV); it reports through `error`.
using RenameFunction =
    std::function<void(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error)>;

// Moves a file or a whole folder. A plain rename when both paths lie on one
// file system; across file systems the tree is copied into a hidden sibling
// of the destination, renamed into place and only then removed at the
// source, so a half-copied item never sits at the destination. An existing
// destination is refused (std::errc::directory_not_empty), as a rename onto a
// non-empty folder is. Throws std::filesystem::filesystem_error.
void moveItem(const std::filesystem::path& source, const std::filesystem::path& destination);
void moveItem(const std::filesystem::path& source, const std::filesystem::path& destination,
              const RenameFunction& rename);

// The cross-file-system half of a move: copies `source` (a file or a folder
// tree) into a hidden sibling of `destination` and renames that into place
// (replacing a file there). The sibling is removed when anything fails; the
// source is left alone.
void copyIntoPlace(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace platform
