/*
 * Runs the program binary through the shell with standard error merged into the output. It checks
 * that --version prints the version line, and that other command lines end with a usage message
 * and status 2.
 */
#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

#include <gtest/gtest.h>

namespace {

struct ProgramRun {
    int status;
    std::string output;
};

ProgramRun runProgram(const std::string& arguments) {
    // arguments are passed to the shell as written, and 2>&1 sends standard error into the same
    // pipe.
    const std::string command = std::string(LORVANE_EXECUTABLE) + " " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    // -1 with no output marks a failure to start the shell.
    if (!pipe) return {-1, ""};
    std::string output;
    std::array<char, 256> buffer{};
    while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
    // pclose returns the shell's wait status, which is decoded just below.
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(ProgramEntry, VersionPrintsTheVersionLineAndWinsOverOtherSwitches) {
    for (const char* arguments : {"--version", "--check-library --version"}) {
        const ProgramRun run = runProgram(arguments);
        EXPECT_EQ(run.status, 0) << arguments;
        EXPECT_EQ(run.output, "Lorvane 0.1.0\n") << arguments;
    }
}

TEST(ProgramEntry, AnythingElseIsAUsageErrorInRussian) {
    // The empty string runs the program with no arguments at all.
    for (const char* arguments : {"--no-such-switch", ""}) {
        const ProgramRun run = runProgram(arguments);
        EXPECT_EQ(run.status, 2) << arguments;
        EXPECT_NE(run.output.find("Использование"), std::string::npos) << run.output;
    }
}

}  // namespace
