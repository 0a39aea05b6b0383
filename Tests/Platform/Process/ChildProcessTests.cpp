/*
 * Each test runs a command through /bin/sh and checks what the caller sees: the text read from
 * piped streams, the exit status that wait returns, the descriptors and session the child ends up
 * with, and the error number thrown when a start fails. The shell helper builds options that run
 * one command line, and each test then chooses how input, output and errors are routed before
 * calling start.
 */
#include "Platform/Process/ChildProcess.h"
#include "Support/TestEnvironment.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

#include <gtest/gtest.h>

using platform::ChildProcess;
using platform::ChildProcessOptions;
using platform::ChildStream;

namespace {

ChildProcessOptions shell(const std::string& command) {
    ChildProcessOptions options;
    options.executable = "/bin/sh";
    options.arguments = {"-c", command};
    return options;
}

TEST(ChildProcess, StreamsEnvironmentAndStatus) {
    // ${HOME-none} prints "none" only when HOME is unset, so the expected "[none]" shows that the
    // environment map replaces the whole environment rather than adding ONLY to it.
    auto options = shell("echo out; echo err >&2; echo \"[$ONLY]\" \"[${HOME-none}]\"; exit 7");
    options.output = ChildStream::pipe;
    options.errors = ChildStream::pipe;
    options.environment = std::map<std::string, std::string>{{"ONLY", "this"}};
    ChildProcess child = ChildProcess::start(options);
    // With both streams piped, readOutput returns output and errors together, in the order the
    // shell wrote them.
    EXPECT_EQ(child.readOutput(), "out\nerr\n[this] [none]\n");
    EXPECT_EQ(child.wait(), 7);

    // Errors only into the pipe, output discarded.
    options = shell("echo out; echo err >&2");
    options.output = ChildStream::discard;
    options.errors = ChildStream::pipe;
    child = ChildProcess::start(options);
    EXPECT_EQ(child.readOutput(), "err\n");
    EXPECT_EQ(child.wait(), 0);

    // A signal ends it: its number is the status.
    child = ChildProcess::start(shell("kill -9 $$"));
    // The shell kills itself with signal 9, and wait reports that signal number as the status,
    // just as it would report an exit code.
    EXPECT_EQ(child.wait(), 9);
}

TEST(ChildProcess, GivenDescriptorNewSessionAndNothingElseInherited) {
    lorvane::testing::TemporaryFolder folder;
    const auto log = folder / "log";
    // Without O_CLOEXEC the child inherits this descriptor unless start closes it; the listing of
    // 0 1 2 3 shows that it is not passed on under its own number.
    const int descriptor = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);  // not close-on-exec
    ASSERT_GE(descriptor, 0);
    // Field 6 of /proc/self/stat is the session id, so "leader" means the shell leads a new
    // session; read fails at once on discarded input, which prints "eof".
    auto options = shell(
        "echo out; echo err >&2; ls /proc/self/fd | sort -n | tr '\\n' ' '; "
        "test \"$(cut -d' ' -f6 /proc/self/stat)\" = $$ && echo leader; read line || echo eof");
    options.input = ChildStream::discard;
    options.output = ChildStream::descriptor;
    options.errors = ChildStream::descriptor;
    options.descriptor = descriptor;
    options.newSession = true;
    ChildProcess child = ChildProcess::start(options);
    ::close(descriptor);
    EXPECT_EQ(child.wait(), 0);
    // Descriptors 0-2, and the one ls itself opens for listing.
    EXPECT_EQ(lorvane::testing::readFile(log), "out\nerr\n0 1 2 3 leader\neof\n");
}

TEST(ChildProcess, AStartFailureCarriesItsErrorNumber) {
    ChildProcessOptions options;
    options.executable = "/nonexistent/program";
    try {
        ChildProcess::start(options);
        FAIL() << "started";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
}

}  // namespace
