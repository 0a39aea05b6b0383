#include "LorvaneShare/ShareProgram/ShareHandoff.h"

#include "LorvaneShare/HandoffClient.h"
#include "LorvaneShare/HandoffSocket.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace lorvane::share {

namespace {

bool entryExists(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// Starts the instance in a session of its own with its standard streams on
// /dev/null. Its exit is never waited for: once this program ends it belongs
// to init.
bool startDetached(const fs::path& program) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    bool ready = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID) == 0;
    for (int stream = 0; stream < 3 && ready; ++stream)
        ready = posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", O_RDWR, 0) == 0;
    pid_t child = 0;
    std::string path = program.string();
    char* arguments[] = {path.data(), nullptr};
    const bool started = ready && ::posix_spawn(&child, path.c_str(), &actions, &attributes, arguments, environ) == 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return started;
}

}  // namespace

bool handOverFiles(const std::vector<std::string>& files, const fs::path& program,
                   std::chrono::milliseconds startWait) {
    const fs::path socket = handoffSocketPath();
    const fs::path folder = socket.parent_path();
    // A missing folder is the instance's to make; one that is there must be ours alone.
    if (entryExists(folder) && folderRefusal(folder)) return false;
    const HandoffRequest request = HandoffRequest::opening(files);
    HandoffOutcome outcome = sendHandoff(socket, request);
    if (outcome != HandoffOutcome::noListener) return outcome == HandoffOutcome::accepted;
    if (!startDetached(program)) return false;
    const auto deadline = std::chrono::steady_clock::now() + startWait;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        outcome = sendHandoff(socket, request);
        if (outcome != HandoffOutcome::noListener) return outcome == HandoffOutcome::accepted;
    }
    return false;
}

}  // namespace lorvane::share
