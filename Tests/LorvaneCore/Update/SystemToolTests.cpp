/*
 * Tests the environment that system tools run with, and runTool itself. Only listed names pass,
 * and PATH and SHELL get fixed values. Values with line-breaking or control characters are
 * dropped, as are empty ones. Missing HOME, TMPDIR and LANG get defaults, and LOGNAME is copied
 * from USER. runTool merges stdout and stderr into one trimmed output and reports the exit status,
 * or -1 with the system error text when the program cannot start.
 */
#include "LorvaneCore/Update/SystemTool.h"
#include "Support/TestEnvironment.h"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using Environment = std::map<std::string, std::string>;

// The fallback HOME, taken from the password entry of the current user.
std::string passwordHome() { return ::getpwuid(::getuid())->pw_dir; }

TEST(SystemToolEnvironment, OnlyTheListedNamesPass) {
    const Environment current = {
        {"HOME", "/home/anna"},
        {"TMPDIR", "/var/tmp/anna"},
        {"LANG", "ru_RU.UTF-8"},
        {"USER", "anna"},
        {"LOGNAME", "anna-login"},
        {"__CF_USER_TEXT_ENCODING", "0x1F5:0x7:0x31"},
        {"DISPLAY", ":0"},
        {"WAYLAND_DISPLAY", "wayland-0"},
        {"XAUTHORITY", "/run/user/1000/xauth"},
        {"XDG_RUNTIME_DIR", "/run/user/1000"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"},
        {"XDG_SESSION_TYPE", "wayland"},
        {"XDG_CURRENT_DESKTOP", "GNOME"},
        {"XDG_CONFIG_HOME", "/home/anna/.config"},
        {"XDG_DATA_HOME", "/home/anna/.local/share"},
        {"XDG_STATE_HOME", "/home/anna/.local/state"},
        {"XDG_CACHE_HOME", "/home/anna/.cache"},
        {"PATH", "/home/anna/bin:/usr/bin"},
        {"SHELL", "/usr/bin/fish"},
        {"LD_PRELOAD", "/tmp/evil.so"},
        {"http_proxy", "http://proxy:3128"},
    };
    // Every listed name passes unchanged; PATH and SHELL are replaced, and names not on the list,
    // such as LD_PRELOAD and http_proxy, are dropped.
    Environment expected = current;
    expected["PATH"] = "/usr/bin:/bin:/usr/sbin:/sbin";
    expected["SHELL"] = "/bin/bash";
    expected.erase("LD_PRELOAD");
    expected.erase("http_proxy");
    EXPECT_EQ(systemToolProcessEnvironment(current), expected);
}

TEST(SystemToolEnvironment, UncleanAndMissingValues) {
    struct Case {
        const char* name;
        Environment current;
        Environment expected;
    };
    // The first case gives defaults only. In the second, LANG falls back to en_US.UTF-8 and
    // LOGNAME is copied from USER. In the third, a bad HOME falls back to the password home, a bad
    // TMPDIR to /tmp, and the empty or unclean USER, DISPLAY, XDG_RUNTIME_DIR and XAUTHORITY
    // values are dropped; LOGNAME stays.
    const Case cases[] = {
        {"nothing set",
         {},
         {{"HOME", passwordHome()},
          {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"},
          {"SHELL", "/bin/bash"},
          {"TMPDIR", "/tmp"},
          {"LANG", "en_US.UTF-8"}}},
        {"line feed in LANG, USER without LOGNAME",
         {{"HOME", "/h"}, {"LANG", "ru_RU\n.UTF-8"}, {"USER", "anna"}},
         {{"HOME", "/h"},
          {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"},
          {"SHELL", "/bin/bash"},
          {"TMPDIR", "/tmp"},
          {"LANG", "en_US.UTF-8"},
          {"USER", "anna"},
          {"LOGNAME", "anna"}}},
        {"line separator, NUL and empty values",
         {{"HOME", "/h\xE2\x80\xA8x"},
          {"TMPDIR", std::string("/t\0x", 4)},
          {"USER", ""},
          {"LOGNAME", "anna"},
          {"DISPLAY", ":0\r"},
          {"XDG_RUNTIME_DIR", "/run/\xC2\x85"},
          {"XAUTHORITY", ""}},
         {{"HOME", passwordHome()},
          {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"},
          {"SHELL", "/bin/bash"},
          {"TMPDIR", "/tmp"},
          {"LANG", "en_US.UTF-8"},
          {"LOGNAME", "anna"}}},
    };
    for (const Case& testCase : cases) {
        EXPECT_EQ(systemToolProcessEnvironment(testCase.current), testCase.expected) << testCase.name;
    }
    // A value with a separator character is rejected, ordinary non-ASCII text is kept as it is,
    // and a missing value stays missing.
    EXPECT_EQ(sanitizedEnvironmentValue(std::string("a\xE2\x80\xA9")), std::nullopt);
    EXPECT_EQ(sanitizedEnvironmentValue(std::string("ÿ ok")), "ÿ ok");
    EXPECT_EQ(sanitizedEnvironmentValue(std::nullopt), std::nullopt);
}

TEST(SystemTool, RunsWithBothStreamsInOnePipe) {
    // The variable is set only for this test, so the cleaned-environment case can show that it
    // does not reach the tool.
    testing::ScopedEnvironment secret("LORVANE_TOOL_SECRET", "leak");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        std::string output;
    };
    // Leading and trailing spaces and blank lines are trimmed around the merged output. Output
    // that is not valid UTF-8 comes back empty, and the tool sees the fixed PATH and SHELL.
    const Case cases[] = {
        {"both streams, trimmed", {"-c", "echo '  out'; echo err >&2; echo; printf ' \\n'"}, 0, "out\nerr"},
        {"exit status", {"-c", "echo failed; exit 3"}, 3, "failed"},
        {"not UTF-8", {"-c", "printf 'ok \\377'"}, 0, ""},
        {"cleaned environment",
         {"-c", "echo \"$PATH|${LORVANE_TOOL_SECRET-unset}|$SHELL\""},
         0,
         "/usr/bin:/bin:/usr/sbin:/sbin|unset|/bin/bash"},
    };
    for (const Case& testCase : cases) {
        const ToolResult result = runTool("/bin/sh", testCase.arguments);
        EXPECT_EQ(result.status, testCase.status) << testCase.name;
        EXPECT_EQ(result.output, testCase.output) << testCase.name;
    }
    const ToolResult missing = runTool("/nonexistent/tool", {});
    // A program that cannot be started gives status -1 and the system's error text as output.
    EXPECT_EQ(missing.status, -1);
    EXPECT_EQ(missing.output, "No such file or directory");
}

}  // namespace
}  // namespace lorvane
