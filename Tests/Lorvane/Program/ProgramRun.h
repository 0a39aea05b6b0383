#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lorvane::testing {

// One run of the program binary as a child process: its exit status and what
// it wrote to each stream.
struct ProgramRun {
    int status = -1;  // the exit status; -1 when it did not exit normally
    std::string output;
    std::string errors;  // standard error without the application log's lines
    std::string log;     // the "[HH:MM:SS] …" lines the application log also writes there
};

struct ProgramInput {
    std::vector<std::string> arguments;  // after the program path
    // Standard input's whole content; none: an input that ends at once.
    std::optional<std::string> input{};
    // Variables set (or, with none, removed) on top of this process's environment.
    std::map<std::string, std::optional<std::string>> environment{};
};

// Runs LORVANE_EXECUTABLE to its end. It inherits the test's HOME, XDG
// folders and time zone.
ProgramRun runProgram(const ProgramInput& input);
ProgramRun runProgram(std::vector<std::string> arguments);

// The program running beside the test (its output goes nowhere); killed, if
// still running, when this goes away.
class RunningProgram {
public:
    explicit RunningProgram(const ProgramInput& input);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool isRunning();
    // Kills it with SIGKILL and waits for it.
    void kill();

private:
    int pid_ = -1;
};

}  // namespace lorvane::testing
