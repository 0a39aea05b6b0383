/*
 * Tests registerDesktopFiles against a copy of the build's installation placed in a temporary
 * folder. The helpers read the written files back by the Desktop Entry escaping and Exec quoting
 * rules, so the tests check what a launcher would run rather than the raw text. The cases cover a
 * path full of quoting hazards, re-registration checked through inode numbers, a blocked target, a
 * missing helper program, and inputs that must register nothing.
 */
#include "Lorvane/App/Desktop/DesktopRegistration.h"
#include "LorvaneCore/Log/Logger.h"
#include "Support/CommandRun.h"
#include "Support/TestEnvironment.h"

#include <functional>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace lorvane {
namespace {

using lorvane::testing::readFile;
using lorvane::testing::runCommand;
using lorvane::testing::TemporaryFolder;
using lorvane::testing::writeFile;

// Paths under the data folder with their expected modes; the tests below address the entries by
// index, so the order matters.
const std::vector<std::pair<std::string, unsigned>> registeredFiles = {
    {"applications/com.quarnesh.lorvane.desktop", 0644},
    {"kio/servicemenus/com.quarnesh.lorvane.share.desktop", 0755},
    {"nautilus/scripts/Лорвейн", 0755},
    {"icons/hicolor/scalable/apps/com.quarnesh.lorvane.svg", 0644},
};

// The value of `key` in a desktop file, read back by the Desktop Entry rules:
// the string escapes undone.
std::string desktopValue(const std::string& file, const std::string& key) {
    // Searching for "\n" + key + "=" matches only a key at the start of a line, so looking up
    // "Exec" never hits "TryExec=".
    const size_t start = file.find("\n" + key + "=");
    if (start == std::string::npos) return "<missing " + key + ">";
    // Skips the newline, the key and the '='.
    const size_t from = start + key.size() + 2;
    // On the last line find() gives npos, and substr then runs to the end of the text.
    const std::string raw = file.substr(from, file.find('\n', from) - from);
    std::string value;
    for (size_t index = 0; index < raw.size(); ++index) {
        // A lone backslash at the end stays as it is.
        if (raw[index] != '\\' || index + 1 == raw.size()) {
            value += raw[index];
            continue;
        }
        const char next = raw[++index];
        // Any other escaped character stands for itself, so "\\\\" gives one backslash.
        value += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
    }
    return value;
}

// An Exec value split into its arguments by the Exec quoting rules; what the
// rules forbid within quotes shows up in the argument.
std::vector<std::string> execArguments(const std::string& exec) {
    // Starts with one empty argument; two spaces in a row yield an empty one.
    std::vector<std::string> arguments(1);
    bool quoted = false;
    for (size_t index = 0; index < exec.size(); ++index) {
        const char letter = exec[index];
        if (letter == '"') {
            // The quote marks themselves are dropped from the argument.
            quoted = !quoted;
        } else if (quoted && letter == '\\' && index + 1 < exec.size()) {
            // Inside quotes a backslash keeps the next character, so "a\"b" in quotes gives a"b.
            arguments.back() += exec[++index];
        } else if (quoted && (letter == '`' || letter == '$')) {
            arguments.back() += "<unescaped>";  // must be escaped within quotes
        } else if (letter == '%' && index + 1 < exec.size() && exec[index + 1] == '%') {
            // "%%" gives a single '%' whether quoted or not.
            arguments.back() += exec[++index];
        } else if (quoted && letter == '%') {
            arguments.back() += "<field code>";  // a field code has no place inside quotes
        } else if (!quoted && letter == ' ') {
            // For example, "/x y/bin/app" %F splits into {"/x y/bin/app", "%F"}.
            arguments.emplace_back();
        } else {
            arguments.back() += letter;
        }
    }
    return arguments;
}

// A copy of the build's installation below `place`: its release file and
// share/ as built, with an empty "lorvane" and a "lorvane-share" that writes
// its arguments, one a line, to "<place>/arguments".
platform::MainBundle copyInstallation(const fs::path& place) {
    const fs::path built = lorvane::testing::binaryDirectory() / "lorvane";
    fs::create_directories(place / "bin");
    fs::copy(built / "share", place / "share", fs::copy_options::recursive);
    fs::copy_file(built / "lorvane-release", place / "lorvane-release");
    writeFile(place / "bin" / "lorvane", "");
    writeFile(place / "bin" / "lorvane-share",
              "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/../arguments\"\n");
    // owner_all makes both programs executable by their owner.
    fs::permissions(place / "bin" / "lorvane", fs::perms::owner_all);
    fs::permissions(place / "bin" / "lorvane-share", fs::perms::owner_all);
    return platform::MainBundle::forExecutable(place / "bin" / "lorvane");
}

ino_t inode(const fs::path& file) {
    struct stat status {};
    // Gives 0 when stat fails, so a missing file never matches a recorded inode.
    return ::stat(file.c_str(), &status) == 0 ? status.st_ino : 0;
}

TEST(DesktopRegistration, WritesTheFourFilesNamingTheInstallationQuotedNeverInterpreted) {
    const TemporaryFolder folder;
    // Quotes, $, a backtick, %, a backslash and spaces would each be misread if written into Exec
    // or a shell script unescaped.
    const fs::path place = folder / "Lorvane 'x' $HOME `id` %F (1) [2] \\ \"q\"";
    const platform::MainBundle installation = copyInstallation(place);
    // Without an identifier nothing below would be meaningful, so the test stops here.
    ASSERT_TRUE(installation.identifier());
    const fs::path data = folder / "data";
    const LogCapture log;
    registerDesktopFiles(installation, data);
    // A successful registration logs nothing.
    EXPECT_EQ(log.messages(), std::vector<std::string>{});

    std::vector<std::string> written;
    // Every regular file under data is collected, so an extra file makes the lists differ.
    for (const auto& entry : fs::recursive_directory_iterator(data))
        if (!entry.is_directory()) written.push_back(fs::relative(entry.path(), data).string());
    std::sort(written.begin(), written.end());
    std::vector<std::string> expected;
    for (const auto& [name, mode] : registeredFiles) {
        expected.push_back(name);
        EXPECT_EQ(lorvane::testing::fileMode(data / name), mode) << name;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(written, expected);  // nothing else: no default-handler list

    const fs::path entry = data / registeredFiles[0].first;
    const auto validation = runCommand("/usr/bin/desktop-file-validate", {entry.string()});
    // Exit status 0 and empty output, so warnings fail the test too.
    EXPECT_EQ(validation.status, 0) << validation.output;
    EXPECT_EQ(validation.output, "");
    const std::string application = readFile(entry);
    // The path must come back from the Exec line exactly, proving the escaping round-trips.
    EXPECT_EQ(execArguments(desktopValue(application, "Exec")),
              (std::vector<std::string>{(place / "bin" / "lorvane").string(), "%F"}));
    EXPECT_EQ(desktopValue(application, "TryExec"), (place / "bin" / "lorvane").string());

    const std::string serviceMenu = readFile(data / registeredFiles[1].first);
    // Each line is searched with its surrounding newlines, so it must appear as a whole line.
    for (const char* line :
         {"\nType=Service\n", "\nX-KDE-ServiceTypes=KonqPopupMenu/Plugin\n", "\nMimeType=audio/*;video/*;\n",
          "\nActions=share\n", "\n[Desktop Action share]\n", "\nName=Lorvane\n", "\nIcon=com.quarnesh.lorvane\n"})
        EXPECT_NE(serviceMenu.find(line), std::string::npos) << line;
    EXPECT_EQ(execArguments(desktopValue(serviceMenu, "Exec")),
              (std::vector<std::string>{(place / "bin" / "lorvane-share").string(), "%F"}));

    const fs::path script = data / registeredFiles[2].first;
    // "sh -n" parses the script without running it.
    EXPECT_EQ(runCommand("/bin/sh", {"-n", script.string()}).status, 0);
    // Arguments with a space, a quote and "$HOME" must reach the helper unchanged.
    EXPECT_EQ(runCommand(script, {"/a b.mp3", "it's.m4a", "$HOME"}).status, 0);
    EXPECT_EQ(readFile(place / "arguments"), "/a b.mp3\nit's.m4a\n$HOME\n");
}

TEST(DesktopRegistration, RewritesOnlyWhatChangedAndFollowsAMovedInstallation) {
    const TemporaryFolder folder;
    const fs::path data = folder / "data";
    registerDesktopFiles(copyInstallation(folder / "first"), data);
    std::vector<ino_t> before;
    // Recorded so the next registration can be checked for having left the files in place.
    for (const auto& [name, mode] : registeredFiles) before.push_back(inode(data / name));

    registerDesktopFiles(platform::MainBundle::forExecutable(folder / "first" / "bin" / "lorvane"), data);
    for (size_t index = 0; index < registeredFiles.size(); ++index)
        EXPECT_EQ(inode(data / registeredFiles[index].first), before[index]) << registeredFiles[index].first;

    fs::rename(folder / "first", folder / "moved");
    registerDesktopFiles(platform::MainBundle::forExecutable(folder / "moved" / "bin" / "lorvane"), data);
    // Only the first three files are checked, the ones that name programs by path.
    for (size_t index = 0; index < 3; ++index) {
        const std::string content = readFile(data / registeredFiles[index].first);
        EXPECT_NE(content.find((folder / "moved" / "bin").string()), std::string::npos) << registeredFiles[index].first;
        EXPECT_EQ(content.find("first"), std::string::npos) << registeredFiles[index].first;
    }
}

TEST(DesktopRegistration, ABlockedTargetIsLoggedInOneLineAndTheOthersAreWritten) {
    const TemporaryFolder folder;
    const fs::path data = folder / "data";
    // A plain file where the applications folder goes blocks only the first registered file.
    writeFile(data / "applications", "a plain file where the folder goes");
    const LogCapture log;
    registerDesktopFiles(copyInstallation(folder / "installed"), data);
    ASSERT_EQ(log.messages().size(), 1u);
    // The line must begin with the prefix naming that file.
    EXPECT_TRUE(log.messages()[0].starts_with("Рабочий стол: не удалось записать com.quarnesh.lorvane.desktop — "))
        << log.messages()[0];
    // The log line must not contain the temporary folder's path.
    EXPECT_EQ(log.messages()[0].find(folder.path().string()), std::string::npos);
    // Every file after the blocked one is still written.
    for (size_t index = 1; index < registeredFiles.size(); ++index)
        EXPECT_TRUE(fs::exists(data / registeredFiles[index].first)) << registeredFiles[index].first;
}

TEST(DesktopRegistration, AFileNamingAProgramTheInstallationLacksIsLoggedAndNotWritten) {
    // Three ways the helper program can be unusable: absent, not executable, or a folder.
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> faults = {
        {"missing", [](const fs::path& program) { fs::remove(program); }},
        {"not runnable", [](const fs::path& program) { fs::permissions(program, fs::perms::owner_read); }},
        {"a folder",
         [](const fs::path& program) {
             fs::remove(program);
             fs::create_directory(program);
         }},
    };
    for (const auto& [fault, apply] : faults) {
        SCOPED_TRACE(fault);
        const TemporaryFolder folder;
        const fs::path data = folder / "data";
        const platform::MainBundle installation = copyInstallation(folder / "installed");
        // The bundle is made first, so only the helper is broken.
        apply(folder / "installed" / "bin" / "lorvane-share");
        const LogCapture log;
        registerDesktopFiles(installation, data);
        // One line for each file naming the helper, the service menu and the script, in that
        // order.
        EXPECT_EQ(log.messages(),
                  (std::vector<std::string>{
                      "Рабочий стол: не удалось записать com.quarnesh.lorvane.share.desktop — в установке нет "
                      "программы lorvane-share",
                      "Рабочий стол: не удалось записать Лорвейн — в установке нет программы lorvane-share"}));
        EXPECT_TRUE(fs::exists(data / registeredFiles[0].first));
        EXPECT_FALSE(fs::exists(data / registeredFiles[1].first));
        EXPECT_FALSE(fs::exists(data / registeredFiles[2].first));
        EXPECT_TRUE(fs::exists(data / registeredFiles[3].first));
    }
}

TEST(DesktopRegistration, NoInstallationOrALineFeedInItsPathRegistersNothing) {
    const TemporaryFolder folder;
    const fs::path data = folder / "data";
    copyInstallation(folder / "plain");
    // Without its release file the copy must register nothing and log nothing.
    fs::remove(folder / "plain" / "lorvane-release");
    const LogCapture log;
    registerDesktopFiles(platform::MainBundle::forExecutable(folder / "plain" / "bin" / "lorvane"), data);
    EXPECT_TRUE(log.messages().empty());
    // A line feed cannot be written into a desktop file line, so this registration stops with one
    // log line.
    registerDesktopFiles(copyInstallation(folder / "line\nfeed"), data);
    EXPECT_EQ(log.messages().size(), 1u);
    // Neither call created the data folder.
    EXPECT_FALSE(fs::exists(data));
}

}  // namespace
}  // namespace lorvane
