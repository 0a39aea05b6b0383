/*
 * Helpers shared by the link and media imports: they run a tool while keeping only its error
 * stream, test whether a path can be executed, and make short random name prefixes.
 */
#include "LorvaneCore/Import/Detail/ExternalTool.h"

#include "LorvaneCore/Text/UnicodeText.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/UTF8Validation.h"
#include "Platform/UUID.h"

#include <unistd.h>

namespace lorvane::import {

ToolOutcome runCollectingErrors(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
    platform::ChildProcessOptions options;
    options.executable = executable;
    options.arguments = arguments;
    options.output = platform::ChildStream::discard;
    options.errors = platform::ChildStream::pipe;
    platform::ChildProcess child = platform::ChildProcess::start(options);
    // The pipe is read to its end before the wait, so a tool that writes a lot to standard error
    // cannot block on a full pipe.
    const std::string errors = child.readOutput();
    const int status = child.wait();
    return {status, platform::isValidUTF8(errors) ? trimmedWhitespaceAndNewlines(errors) : std::string()};
}

bool isExecutableFile(const std::filesystem::path& path) {
    std::error_code error;
    // The error code keeps is_regular_file from throwing, and access checks the execute right of
    // the real user.
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

std::string freshNamePrefix() { return platform::UUID::random().string().substr(0, 8); }

}  // namespace lorvane::import
