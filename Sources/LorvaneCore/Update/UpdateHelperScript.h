#pragma once

#include "LorvaneCore/Update/PreparedUpdate.h"
#include "LorvaneCore/Update/UpdateInstallerConfiguration.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

// The swap of the installation folder: a bash script that outlives the
// program, waits for it to end, moves the old folder aside, copies the new one
// in, verifies and starts it, and puts the old one back on any failure. The
// script works under the mask 077; the program it starts gets the file mode
// mask the old program had.
namespace lorvane {

// The helper's own log: platform::folders::logs() + "Lorvane-update.log".
std::filesystem::path updateHelperLogPath();

// The value between single quotes, each ' written as '"'"'.
std::string shellQuoted(std::string_view value);

// `appMask` is the file mode mask the started program gets.
std::string updateHelperScript(pid_t pid, const std::string& targetVersion, const std::string& stagedAppPath,
                               const std::string& workDirectory, const std::string& backupAppPath,
                               const std::string& appPath, mode_t appMask);

// This process's file mode mask, read without changing it.
mode_t currentFileModeMask();

// Writes the script as a new 0600 file "lorvane-update-<UUID>.sh" in
// `directory` and returns its path. Throws platform::PosixError.
std::filesystem::path writeUpdateHelperScript(const std::string& text, const std::filesystem::path& directory);
// The same at a given path, which must not exist yet; a failure after the
// file was made removes it.
void writeUpdateHelperScriptFile(const std::string& text, const std::filesystem::path& path);

// Writes the script for `prepared` and starts it with bash in a session of its
// own, its output going to the update log, the program it starts getting this
// process's file mode mask; returns the helper's pid without
// waiting for it. A script that cannot be written is thrown as it failed (the
// work folder stays); a bash that cannot start removes the script and the
// work folder and is thrown as std::system_error.
pid_t launchPreparedUpdate(
    const PreparedUpdate& prepared, pid_t pid, const std::filesystem::path& appPath,
    const UpdateInstallerConfiguration& configuration = UpdateInstallerConfiguration::standard());

}  // namespace lorvane
