/*
 * Runs a system tool as a child process with a rebuilt environment instead of the caller's.
 * currentProcessEnvironment parses environ into a map. systemToolProcessEnvironment keeps a fixed
 * set of variables that pass sanitizedEnvironmentValue, pins PATH and SHELL, and supplies defaults
 * for HOME, TMPDIR and LANG. runTool pipes the child's streams and returns the exit status with
 * the output trimmed, or -1 and the error message when a system_error is thrown.
 */
#include "LorvaneCore/Update/SystemTool.h"

#include "LorvaneCore/Text/UnicodeText.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/UTF8Validation.h"

#include <pwd.h>
#include <system_error>
#include <unistd.h>

namespace lorvane {

namespace {

// An absent name gives nullopt. The sanitizer treats it the same as a present empty value.
std::optional<std::string> valueOf(const std::map<std::string, std::string>& environment, const std::string& name) {
    auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
}

// Falls back to "/" when the user has no password entry or the entry has no home directory.
std::string passwordEntryHome() {
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return "/";
}

// Passed on only when present and clean.
constexpr const char* DESKTOP_SESSION_NAMES[] = {
    "DISPLAY",          "WAYLAND_DISPLAY",     "XAUTHORITY",      "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
    "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "XDG_CONFIG_HOME", "XDG_DATA_HOME",   "XDG_STATE_HOME",
    "XDG_CACHE_HOME",
};

}  // namespace

// A value is refused when it is missing or empty, or when it contains any of the three listed
// multibyte sequences, a NUL, or a byte from '\n' through '\r'.
std::optional<std::string> sanitizedEnvironmentValue(const std::optional<std::string>& value) {
    if (!value || value->empty()) return std::nullopt;
    const std::string& text = *value;
    for (const char* forbidden : {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
        if (text.find(forbidden) != std::string::npos) return std::nullopt;
    }
    for (char c : text) {
        if (c == '\0' || (c >= '\n' && c <= '\r')) return std::nullopt;
    }
    return value;
}

std::map<std::string, std::string> systemToolProcessEnvironment(const std::map<std::string, std::string>& current) {
    std::map<std::string, std::string> environment;
    // passwordEntryHome runs even when HOME is usable, because value_or's argument is evaluated
    // first.
    environment["HOME"] = sanitizedEnvironmentValue(valueOf(current, "HOME")).value_or(passwordEntryHome());
    // A fixed PATH means the tool's own lookups ignore the caller's PATH.
    environment["PATH"] = "/usr/bin:/bin:/usr/sbin:/sbin";
    environment["SHELL"] = "/bin/bash";
    environment["TMPDIR"] = sanitizedEnvironmentValue(valueOf(current, "TMPDIR")).value_or("/tmp");
    environment["LANG"] = sanitizedEnvironmentValue(valueOf(current, "LANG")).value_or("en_US.UTF-8");
    const auto user = sanitizedEnvironmentValue(valueOf(current, "USER"));
    if (user) environment["USER"] = *user;
    // LOGNAME falls back to USER. With neither usable, both stay unset.
    if (auto logName = sanitizedEnvironmentValue(valueOf(current, "LOGNAME"))) {
        environment["LOGNAME"] = *logName;
    } else if (user) {
        environment["LOGNAME"] = *user;
    }
    if (auto encoding = sanitizedEnvironmentValue(valueOf(current, "__CF_USER_TEXT_ENCODING"))) {
        environment["__CF_USER_TEXT_ENCODING"] = *encoding;
    }
    // Desktop variables are copied one by one; any not in the list are dropped.
    for (const char* name : DESKTOP_SESSION_NAMES) {
        if (auto value = sanitizedEnvironmentValue(valueOf(current, name))) environment[name] = *value;
    }
    return environment;
}

std::map<std::string, std::string> currentProcessEnvironment() {
    std::map<std::string, std::string> environment;
    // Each entry is split at its first '=', so a value may itself contain '='. Entries without '='
    // or with an empty name are skipped, and emplace keeps the first of two entries that share a
    // name.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string line = *entry;
        const size_t equals = line.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        environment.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
    return environment;
}

ToolResult runTool(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
    platform::ChildProcessOptions options;
    options.executable = executable;
    options.arguments = arguments;
    options.environment = systemToolProcessEnvironment(currentProcessEnvironment());
    options.output = platform::ChildStream::pipe;
    options.errors = platform::ChildStream::pipe;
    try {
        platform::ChildProcess child = platform::ChildProcess::start(options);
        const std::string output = child.readOutput();
        const int status = child.wait();
        // Output that is not valid UTF-8 is replaced by an empty string, but the exit status is
        // still returned.
        return {status, platform::isValidUTF8(output) ? trimmedWhitespaceAndNewlines(output) : std::string()};
    } catch (const std::system_error& error) {
        return {-1, error.code().message()};
    }
}

}  // namespace lorvane
