#pragma once

#include "Lorvane/Program/ConsoleStreams.h"
#include "LorvaneCore/Update/PreparedUpdate.h"
#include "LorvaneCore/Update/UpdateInstallerConfiguration.h"
#include "Platform/MainBundle.h"

#include <filesystem>
#include <functional>
#include <sys/types.h>

namespace lorvane {

// What the update command works with. standard() is the real program's: the
// build's channel, the running installation, this process and the helper.
struct UpdateCommandEnvironment {
    using Launcher =
        std::function<void(const PreparedUpdate& prepared, pid_t pid, const std::filesystem::path& appPath)>;

    UpdateInstallerConfiguration configuration;
    platform::MainBundle bundle;
    pid_t pid = 0;
    Launcher launch;  // throws on failure
    ConsoleStreams streams;

    static UpdateCommandEnvironment standard();
};

// "--check-update" / "--install-update": reports the channel's version and,
// with `install`, downloads, checks and hands a newer one to the helper. The
// work runs on a task of its own while the caller waits. 0 up to date, newer
// reported or handed over; 1 any failure.
int runUpdateCommand(bool install, const UpdateCommandEnvironment& environment = UpdateCommandEnvironment::standard());

}  // namespace lorvane
