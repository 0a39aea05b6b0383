/*
 * Runs gsettings from /usr/bin to read GNOME's enable-animations key, and answers yes only when
 * gsettings exits with status 0 and prints a value starting with "false". A missing binary, or any
 * exception while starting, reading or waiting, answers no.
 */
#include "Lorvane/App/Desktop/ReduceMotion.h"

#include "Platform/Process/ChildProcess.h"

#include <filesystem>

namespace lorvane {

bool systemAsksToReduceMotion() {
    const std::filesystem::path gsettings = "/usr/bin/gsettings";
    std::error_code error;
    if (!std::filesystem::exists(gsettings, error)) return false;
    try {
        platform::ChildProcessOptions options;
        options.executable = gsettings;
        options.arguments = {"get", "org.gnome.desktop.interface", "enable-animations"};
        options.input = platform::ChildStream::discard;
        options.output = platform::ChildStream::pipe;
        options.errors = platform::ChildStream::discard;
        platform::ChildProcess child = platform::ChildProcess::start(options);
        const std::string output = child.readOutput();
        return child.wait() == 0 && output.starts_with("false");
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace lorvane
