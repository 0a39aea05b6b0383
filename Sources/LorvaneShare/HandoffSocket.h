#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lorvane::share {

// Where the running instance listens for files to open:
// ${XDG_RUNTIME_DIR}/lorvane/open.sock, else open.sock in
// ${XDG_CACHE_HOME:-~/.cache}/Lorvane/tmp. Reads the environment afresh.
std::filesystem::path handoffSocketPath();

// Why the socket's folder cannot be trusted, or none when it can: it must be
// a real folder (not a link) owned by this user with mode 0700.
std::optional<std::string> folderRefusal(const std::filesystem::path& folder);

// Makes the socket's folder (its parents as needed, itself 0700) when it is
// missing, then checks it as folderRefusal does; an existing folder is never
// widened or narrowed. Returns the refusal, or none when the folder is fine.
std::optional<std::string> prepareSocketFolder(const std::filesystem::path& folder);

}  // namespace lorvane::share
