/*
 * Starts the program binary as a child process with posix_spawn, giving it standard streams and an
 * environment built from the test's own. runProgram points the three streams at files in a
 * temporary folder and waits for the exit. It then returns the status and output, with standard
 * error split into application log lines and the rest. RunningProgram instead sends every stream
 * to /dev/null and keeps the process id, so it can poll the child and kill it.
 */
#include "ProgramRun.h"

#include "Support/TestEnvironment.h"
#include "TestPaths.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <regex>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// The test process's own environment, used as the base for the child's.
extern char** environ;

namespace lorvane::testing {

namespace {

// Keeps every NAME=value entry whose name is not in changes, then appends the changes that have a
// value. With {DISPLAY: nullopt, QT_QPA_PLATFORM: "offscreen"}, DISPLAY disappears and
// QT_QPA_PLATFORM is replaced.
std::vector<std::string> childEnvironment(const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        if (!changes.contains(text.substr(0, text.find('=')))) entries.push_back(text);
    }
    for (const auto& [name, value] : changes)
        if (value) entries.push_back(name + "=" + *value);
    return entries;
}

// Returns the null-terminated pointer array that posix_spawn expects. The pointers point into
// strings, which must neither change nor be destroyed before the spawn.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& text : strings) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Splits standard error into the command's own lines and the log's.
void separateLogLines(const std::string& stream, ProgramRun& run) {
    // Application log lines start with a bracketed "[HH:MM:SS] " time.
    static const std::regex logLine(R"(^\[\d\d:\d\d:\d\d\] )");
    size_t start = 0;
    while (start < stream.size()) {
        // end lies one past the newline, or at the stream's end when the last line has none. For
        // "ab\ncd", this gives "ab\n" and then "cd".
        const size_t end = std::min(stream.find('\n', start), stream.size() - 1) + 1;
        const std::string line = stream.substr(start, end - start);
        (std::regex_search(line, logLine) ? run.log : run.errors) += line;
        start = end;
    }
}

// Starts LORVANE_EXECUTABLE with the input's arguments and environment, its
// streams opened as `actions` says (which it destroys).
pid_t spawnProgram(const ProgramInput& input, posix_spawn_file_actions_t& actions) {
    std::vector<std::string> arguments = {LORVANE_EXECUTABLE};
    arguments.insert(arguments.end(), input.arguments.begin(), input.arguments.end());
    std::vector<std::string> environment = childEnvironment(input.environment);
    std::vector<char*> argv = pointers(arguments);
    std::vector<char*> envp = pointers(environment);
    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno.
    const int started = posix_spawn(&pid, LORVANE_EXECUTABLE, &actions, nullptr, argv.data(), envp.data());
    // Destroyed before the failure check, so the actions are released on both paths.
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(started));
    return pid;
}

}  // namespace

ProgramRun runProgram(const ProgramInput& input) {
    const TemporaryFolder folder;
    // The child's stream files live in a folder that exists until this function returns.
    const std::string inputPath = folder / "input";
    const std::string outputPath = folder / "output";
    const std::string errorsPath = folder / "errors";
    // Written even when empty, so the child reads end of input at once.
    writeFile(inputPath, input.input.value_or(""));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inputPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = spawnProgram(input, actions);

    int status = 0;
    // A signal interrupting the wait is not an error; retry.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
    // -1 when the child ended by a signal rather than an exit.
    ProgramRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(outputPath), "", ""};
    separateLogLines(readFile(errorsPath), run);
    return run;
}

ProgramRun runProgram(std::vector<std::string> arguments) { return runProgram(ProgramInput{std::move(arguments)}); }

RunningProgram::RunningProgram(const ProgramInput& input) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_ = spawnProgram(input, actions);
}

RunningProgram::~RunningProgram() { kill(); }

// Reaps the child without blocking once it has ended; pid_ then becomes -1, so later calls and
// kill do nothing.
bool RunningProgram::isRunning() {
    if (pid_ < 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
    return pid_ >= 0;
}

void RunningProgram::kill() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    // Reaps the killed child, retrying if a signal interrupts the wait.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    pid_ = -1;
}

}  // namespace lorvane::testing
