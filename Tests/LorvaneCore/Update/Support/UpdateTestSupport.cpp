/*
 * Implements the update test helpers. They give the paths and contents of the fixture archives, an
 * installer configuration pointing at a local server, and fake installations. folderListing gives
 * before-and-after comparisons. Another helper reads the file mode mask of a process started from
 * PID_NOTING_PROGRAM.
 */
#include "UpdateTestSupport.h"

#include "Support/TestEnvironment.h"
#include "TestPaths.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace lorvane::testing {

fs::path updateFixture(const std::string& name) { return fs::path(LORVANE_UPDATE_FIXTURES) / (name + ".zip"); }

std::string updateFixtureBytes(const std::string& name) { return readFile(updateFixture(name)); }

std::string updateFixtureDigest(const std::string& name) {
    std::string digest = readFile(fs::path(LORVANE_UPDATE_FIXTURES) / (name + ".sha256"));
    // Keeps the first 64 characters, the hex digest, and drops whatever follows it in the file.
    return digest.substr(0, 64);
}

std::string testSigningPublicKey() {
    return readFile(fs::path(LORVANE_UPDATE_FIXTURES) / "public-key.txt").substr(0, 64);
}

UpdateInstallerConfiguration updateConfiguration(const UpdateServer& server, const fs::path& temporary,
                                                 double timeoutSeconds) {
    UpdateInstallerConfiguration configuration;
    configuration.channelPage = server.channelPage();
    configuration.signingPublicKey = testSigningPublicKey();
    configuration.manifestTimeoutSeconds = timeoutSeconds;
    configuration.archiveTimeoutSeconds = timeoutSeconds;
    configuration.temporaryFolder = temporary;
    // Small enough that the oversized fixture is refused long before it could
    // fill a nearly full disk; the real installations are far below it.
    configuration.maxUnpackedBytes = 16 << 20;
    return configuration;
}

fs::path makeInstallation(const fs::path& parent, const std::string& version) {
    const fs::path folder = parent / "lorvane";
    fs::create_directories(folder / "bin");
    writeFile(folder / "lorvane-release", "ID=com.quarnesh.lorvane\nVERSION=" + version + "\n");
    // The script records "old" in $HOME/lorvane-started, so a test can see that the old program
    // was started.
    writeFile(folder / "bin" / "lorvane", "#!/bin/sh\necho old >> \"$HOME/lorvane-started\"\n");
    fs::permissions(folder / "bin" / "lorvane", fs::perms(0755));
    writeFile(folder / "notes.txt", "old installation\n");
    return folder;
}

std::string folderListing(const fs::path& folder) {
    if (!fs::exists(folder)) return "";
    std::vector<std::string> lines;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // lstat lists a symbolic link as itself instead of following it. The mode is written in
        // decimal, and only regular files add their content.
        struct stat status {};
        ::lstat(entry.path().c_str(), &status);
        std::string line = fs::relative(entry.path(), folder).string() + " " + std::to_string(status.st_mode);
        if (S_ISREG(status.st_mode)) line += " " + readFile(entry.path());
        lines.push_back(line);
    }
    // Sorting makes the listing independent of the directory iteration order.
    std::sort(lines.begin(), lines.end());
    std::string listing;
    for (const auto& line : lines) listing += line + "\n";
    return listing;
}

const std::string PID_NOTING_PROGRAM = "#!/bin/sh\necho $$ >> \"$HOME/lorvane-started\"\nexec /usr/bin/sleep 60\n";

std::optional<mode_t> fileModeMaskOfNotedProgram() {
    const fs::path marks = testHome() / "lorvane-started";
    std::string noted;
    // Up to 100 tries 50 ms apart, about 5 s, until the file ends in a newline, which means the
    // pid line was fully written.
    for (int attempt = 0; attempt < 100; ++attempt) {
        noted = fs::exists(marks) ? readFile(marks) : "";
        if (!noted.empty() && noted.back() == '\n') break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (noted.empty() || noted.back() != '\n') return std::nullopt;
    // stoi reads the number on the first line.
    const pid_t pid = std::stoi(noted);
    // The program runs in a session of its own: it is ended, not waited for.
    std::smatch match;
    // The status is read before the process is killed.
    const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    ::kill(pid, SIGKILL);
    const std::regex umask("\nUmask:\t([0-7]+)\n");
    if (!std::regex_search(status, match, umask)) return std::nullopt;
    // The mask is written in octal, hence base 8.
    return static_cast<mode_t>(std::stoul(match[1].str(), nullptr, 8));
}

}  // namespace lorvane::testing
