/*
 * Runs a program with no input, reads its output to the end, and then collects its status.
 */
#include "Support/CommandRun.h"

#include "Platform/Process/ChildProcess.h"

namespace lorvane::testing {

CommandRun runCommand(const std::filesystem::path& executable, std::vector<std::string> arguments) {
    platform::ChildProcessOptions options;
    options.executable = executable;
    options.arguments = std::move(arguments);
    options.input = platform::ChildStream::discard;
    options.output = platform::ChildStream::pipe;
    options.errors = platform::ChildStream::pipe;
    platform::ChildProcess child = platform::ChildProcess::start(options);
    CommandRun run;
    // Output is read before waiting, so the child is not left blocked on a full pipe while this
    // process waits for it.
    run.output = child.readOutput();
    run.status = child.wait();
    return run;
}

}  // namespace lorvane::testing
