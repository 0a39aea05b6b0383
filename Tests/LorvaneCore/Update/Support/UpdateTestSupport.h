#pragma once

#include "LorvaneCore/Update/UpdateInstallerConfiguration.h"
#include "UpdateServer/UpdateServer.h"

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace lorvane::testing {

// The archives made at build time (Tests/Fixtures/Update).
std::filesystem::path updateFixture(const std::string& name);  // "<name>.zip"
std::string updateFixtureBytes(const std::string& name);
std::string updateFixtureDigest(const std::string& name);  // lower-case hex, from the fixture script
std::string testSigningPublicKey();

// An installer configuration for the local channel: the test key, short
// time-outs and a temporary folder of the test's own.
UpdateInstallerConfiguration updateConfiguration(const UpdateServer& server, const std::filesystem::path& temporary,
                                                 double timeoutSeconds = 10);

// A running installation "<parent>/lorvane" of version 1.4.2 whose program
// appends "old" to "$HOME/lorvane-started". Returns its path.
std::filesystem::path makeInstallation(const std::filesystem::path& parent, const std::string& version = "1.4.2");

// Every entry below a folder ("" when it is missing), to show that nothing changed.
std::string folderListing(const std::filesystem::path& folder);

// A program that appends its pid to "$HOME/lorvane-started" and then sleeps a
// minute, so that a test can look at the running process.
extern const std::string PID_NOTING_PROGRAM;
// The file mode mask of the process a PID_NOTING_PROGRAM started as (waiting a
// few seconds for its line), read from /proc/PID/status; the process is ended.
// None when no pid was noted or the status has no mask.
std::optional<mode_t> fileModeMaskOfNotedProgram();

}  // namespace lorvane::testing
