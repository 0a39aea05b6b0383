/*
 * Starts a child with posix_spawn and returns a ChildProcess that owns the child's pid and, when
 * asked for, the read end of one pipe. start checks the options and opens a close-on-exec pipe if
 * output or errors want one. It then fills file actions and attributes through two holders that
 * free them on any exit, and spawns with argv and envp built from the options. readOutput drains
 * the pipe to end of file and closes it. wait reaps the child at most once. A move hands both pid
 * and pipe over and leaves the source with neither.
 */
#include "Platform/Process/ChildProcess.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

// The executable's path becomes the error's message, so the errno and the program it concerns
// travel together.
std::system_error startError(int code, const std::filesystem::path& executable) {
    return std::system_error(code, std::generic_category(), executable.string());
}

// Destroys the file actions on every way out of start, including the throws after they have been
// filled.
class SpawnActions {
public:
    SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Same holder pattern for the spawn attributes.
class SpawnAttributes {
public:
    SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

// Routes one standard stream of the child (0, 1 or 2).
int route(posix_spawn_file_actions_t* actions, int target, ChildStream stream, int pipeWriteEnd, int descriptor) {
    switch (stream) {
        case ChildStream::inherit: return 0;
        case ChildStream::discard:
            // Standard input gets /dev/null read-only, while output and errors get it write-only.
            // Mode 0 matters only with O_CREAT, which is not passed.
            return ::posix_spawn_file_actions_addopen(actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY,
                                                      0);
        case ChildStream::pipe: return ::posix_spawn_file_actions_adddup2(actions, pipeWriteEnd, target);
        case ChildStream::descriptor: return ::posix_spawn_file_actions_adddup2(actions, descriptor, target);
    }
    // Reached only for a value outside the enumeration; it is reported like a failed action.
    return EINVAL;
}

}  // namespace

ChildProcess ChildProcess::start(const ChildProcessOptions& options) {
    const bool wantsPipe = options.output == ChildStream::pipe || options.errors == ChildStream::pipe;
    const bool wantsDescriptor = options.output == ChildStream::descriptor || options.errors == ChildStream::descriptor;
    // The only pipe is one the parent reads, so input can inherit or discard but not take the pipe
    // or a descriptor. A descriptor stream with no descriptor is refused before anything is
    // opened.
    if (options.input == ChildStream::pipe || options.input == ChildStream::descriptor ||
        (wantsDescriptor && options.descriptor < 0)) {
        throw startError(EINVAL, options.executable);
    }
    int pipeEnds[2] = {-1, -1};
    // O_CLOEXEC keeps both ends out of any program exec'd meanwhile. The dup2 copies made in the
    // child do not carry the flag, so the routed streams survive exec.
    if (wantsPipe && ::pipe2(pipeEnds, O_CLOEXEC) != 0) throw startError(errno, options.executable);
    // Resetting each end to -1 means a later call closes nothing twice.
    auto closePipe = [&] {
        for (int& end : pipeEnds) {
            if (end >= 0) ::close(end);
            end = -1;
        }
    };

    SpawnActions actions;
    SpawnAttributes attributes;
    int result = route(actions.get(), 0, options.input, -1, -1);
    // When output and errors are both pipe, both are dup2'd from the same write end and share one
    // pipe.
    if (result == 0) result = route(actions.get(), 1, options.output, pipeEnds[1], options.descriptor);
    if (result == 0) result = route(actions.get(), 2, options.errors, pipeEnds[1], options.descriptor);
    // Every other descriptor of ours stays behind.
    if (result == 0) result = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
    if (result == 0 && options.newSession) result = ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSID);
    if (result != 0) {
        closePipe();
        throw startError(result, options.executable);
    }

    const std::string program = options.executable.string();
    std::vector<char*> argv;
    // posix_spawn takes non-const char pointers. The strings stay alive until the spawn returns.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : options.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> environmentLines;
    std::vector<char*> envp;
    if (options.environment) {
        // Every line is built before any pointer is taken, because growing the vector could move
        // short strings' buffers and leave earlier pointers dangling.
        for (const auto& [name, value] : *options.environment) environmentLines.push_back(name + "=" + value);
        for (std::string& line : environmentLines) envp.push_back(line.data());
        envp.push_back(nullptr);
    }

    pid_t pid = -1;
    // posix_spawn does not search PATH, so the executable is used as the path it is. Without an
    // environment in the options, the child gets environ.
    result = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(),
                           options.environment ? envp.data() : environ);
    if (result != 0) {
        closePipe();
        throw startError(result, options.executable);
    }
    // The parent closes its copy of the write end so that readOutput sees end of file once the
    // child closes its copies.
    if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
    // pipeEnds[0] is -1 when no pipe was asked for.
    return ChildProcess(pid, pipeEnds[0]);
}

// The source is left with pid -1 and waited_ true, so its wait returns -1.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pipe_(std::exchange(other.pipe_, -1)),
      waited_(std::exchange(other.waited_, true)) {}

// The target's own pipe is closed before the takeover; its child is not waited for.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        if (pipe_ >= 0) ::close(pipe_);
        pid_ = std::exchange(other.pid_, -1);
        pipe_ = std::exchange(other.pipe_, -1);
        waited_ = std::exchange(other.waited_, true);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    if (pipe_ >= 0) ::close(pipe_);
}

std::string ChildProcess::readOutput() {
    std::string output;
    if (pipe_ < 0) return output;
    char buffer[16384];
    for (;;) {
        // Blocks until the child writes or closes. EINTR is retried, and any other error ends
        // reading just as end of file does.
        const ssize_t count = ::read(pipe_, buffer, sizeof buffer);
        if (count > 0) {
            output.append(buffer, static_cast<size_t>(count));
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(pipe_);
    pipe_ = -1;
    return output;
}

int ChildProcess::wait() {
    // A second call returns -1 without calling waitpid.
    if (pid_ < 0 || waited_) return -1;
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(pid_, &status, 0);
    } while (result < 0 && errno == EINTR);
    if (result < 0) return -1;
    waited_ = true;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child killed by signal 9 returns 9, the same value as exit(9).
    if (WIFSIGNALED(status)) return WTERMSIG(status);
    return -1;
}

}  // namespace platform
