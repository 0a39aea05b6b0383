#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// The one runner of child processes: posix_spawn with the exact argument
// vector and no shell. Nothing of ours but the three standard streams reaches
// the child. A failed start throws std::system_error carrying its errno.
namespace platform {

// Where a standard stream of the child goes.
enum class ChildStream {
    inherit,     // the program's own
    discard,     // /dev/null
    pipe,        // a pipe the parent reads; output and errors both set to it share one
    descriptor,  // ChildProcessOptions::descriptor
};

struct ChildProcessOptions {
    std::filesystem::path executable;
    std::vector<std::string> arguments;  // without the program name, which is the executable's path
    // The whole environment of the child; the program's own when absent.
    std::optional<std::map<std::string, std::string>> environment;
    ChildStream input = ChildStream::inherit;  // inherit or discard
    ChildStream output = ChildStream::inherit;
    ChildStream errors = ChildStream::inherit;
    int descriptor = -1;      // for ChildStream::descriptor
    bool newSession = false;  // the child leads a session of its own (setsid)
};

class ChildProcess {
public:
    // Starts the child; throws std::system_error when it cannot be started.
    static ChildProcess start(const ChildProcessOptions& options);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Closes the pipe. A child not waited for keeps running; its exit is
    // collected by whoever waits for its pid (or by the end of this program).
    ~ChildProcess();

    pid_t pid() const { return pid_; }

    // Reads the pipe to its end (empty without a pipe).
    std::string readOutput();

    // Waits for the child's end: its exit status, or the number of the signal
    // that ended it. Retries when interrupted; -1 when it cannot wait.
    int wait();

private:
    ChildProcess(pid_t pid, int pipe) : pid_(pid), pipe_(pipe) {}

    pid_t pid_ = -1;
    int pipe_ = -1;
    bool waited_ = false;
};

}  // namespace platform
