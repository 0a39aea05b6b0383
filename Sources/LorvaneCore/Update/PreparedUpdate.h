#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lorvane {

// A downloaded and validated update, ready for the swap. The work folder
// belongs to whoever holds this; the helper script removes it when it ends.
struct PreparedUpdate {
    std::string version;
    std::optional<std::string> notes;
    std::filesystem::path workDirectory;  // "Lorvane-update-<UUID>", 0700
    std::filesystem::path stagedAppURL;   // workDirectory/release/lorvane
};

}  // namespace lorvane
