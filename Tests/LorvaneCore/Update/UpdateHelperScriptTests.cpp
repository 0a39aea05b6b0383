/*
 * Tests the bash helper script that swaps in a prepared update, along with the code that writes
 * and launches it. The tests cover the script's header and quoting, its parsing by bash when paths
 * contain hostile characters, the private creation of the script file, removal after a failed
 * write, and launching the helper in its own session. LaunchFixture makes a work folder with no
 * staged release, so each launched helper gives up and exits with 1. The tests then inspect the
 * update log, leftover scripts, the work folder and the file mask passed to a restarted program.
 * Children are forked to apply resource limits or to obtain pids of processes already gone.
 */
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Update/SystemTool.h"
#include "LorvaneCore/Update/UpdateHelperScript.h"
#include "Platform/Files/PosixError.h"
#include "Platform/UUID.h"
#include "Support/TestEnvironment.h"
#include "UpdateTestSupport.h"

#include <csignal>
#include <regex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace lorvane {
namespace {

TEST(UpdateHelperScript, HeaderAndQuoting) {
    const std::string script = updateHelperScript(4242, "1.4.3", "/w/release/lorvane", "/w",
                                                  "/apps/.Lorvane-update-backup-X", "/home/o'brien/apps/lorvane", 027);
    const std::string header =
        "#!/bin/bash\n"
        "set -u\n"
        "umask 077\n"
        "\n"
        "SCRIPT_PATH=\"$0\"\n"
        "APP_PID=4242\n"
        "APP_UMASK=0027\n"
        "TARGET_VERSION='1.4.3'\n"
        "STAGED_APP='/w/release/lorvane'\n"
        "WORK_DIR='/w'\n"
        "BACKUP_APP='/apps/.Lorvane-update-backup-X'\n"
        "APP_PATH='/home/o'\"'\"'brien/apps/lorvane'\n"
        "APP_PARENT=\"$(/usr/bin/dirname \"$APP_PATH\")\"\n"
        "RELEASE_FILE=\"$APP_PATH/lorvane-release\"\n";
    // Only the prefix is compared; the rest of the script follows the header.
    EXPECT_EQ(script.substr(0, header.size()), header);
    // The script checks the installed release ID before acting.
    EXPECT_NE(script.find("[ \"$INSTALLED_ID\" = 'com.quarnesh.lorvane' ]"), std::string::npos);
    EXPECT_EQ(shellQuoted("o'brien"), "'o'\"'\"'brien'");

    // Every program is named by its absolute path.
    const std::regex bareTool(R"((^|[\s;&|(!])(rm|mv|cp|sed|diff|kill|sleep|date|dirname|readlink|setsid|pkill)\s)");
    std::istringstream lines(script);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("#")) continue;
        EXPECT_FALSE(std::regex_search(line, bareTool)) << line;
    }
}

TEST(UpdateHelperScript, BashReadsItWithHostilePaths) {
    testing::TemporaryFolder folder;
    // Quote, dollar, backticks, double quotes, parentheses, brackets, plus, glob and trailing
    // backslash: each would change meaning if left unquoted.
    const std::string hostile = "/tmp/o'brien $HOME `id` \"q\" (x) [y]+ *\\";
    const std::string script =
        updateHelperScript(1, "1.4.3", hostile + "/a", hostile, hostile + "/b", hostile + "/c", 022);
    const fs::path path = writeUpdateHelperScript(script, folder.path());
    // bash -n parses the script without running any of it.
    const ToolResult syntax = runTool("/bin/bash", {"-n", path.string()});
    EXPECT_EQ(syntax.status, 0) << syntax.output;
    // The variables hold the paths literally.
    const std::string probe = script.substr(0, script.find("\ncleanup()")) + "\nprintf '%s' \"$APP_PATH\"\n";
    const fs::path probePath = writeUpdateHelperScript(probe, folder.path());
    EXPECT_EQ(runTool("/bin/bash", {probePath.string()}).output, hostile + "/c");
}

TEST(UpdateHelperScript, WrittenAsANewPrivateFile) {
    testing::TemporaryFolder folder;
    const fs::path path = writeUpdateHelperScript("echo hi\n", folder.path());
    EXPECT_EQ(path.parent_path(), folder.path());
    const std::string name = path.filename().string();
    ASSERT_TRUE(name.starts_with("lorvane-update-") && name.ends_with(".sh")) << name;
    // Strips the 15-character prefix and the 3-character .sh suffix, 18 in all, leaving the UUID
    // text.
    const std::string uuid = name.substr(15, name.size() - 18);
    // An unparseable name falls back to the default UUID, whose text differs, so this fails unless
    // the name is a canonical UUID.
    EXPECT_EQ(platform::UUID::parse(uuid).value_or(platform::UUID()).string(), uuid);
    EXPECT_EQ(testing::fileMode(path), 0600u);
    EXPECT_EQ(testing::readFile(path), "echo hi\n");

    try {
        // Writing to an existing path must fail with EEXIST and leave the old contents intact.
        writeUpdateHelperScriptFile("x", path);
        FAIL() << "an existing file was overwritten";
    } catch (const platform::PosixError& error) {
        EXPECT_EQ(error.code(), EEXIST);
    }
    EXPECT_EQ(testing::readFile(path), "echo hi\n");
}

TEST(UpdateHelperScript, AFailedWriteRemovesTheFile) {
    testing::TemporaryFolder folder;
    const fs::path path = folder / "script.sh";
    // In a child limited to 16-byte files, the write fails after the file was made.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // A 16-byte file size limit against a 4096-byte script.
        const rlimit limit{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            writeUpdateHelperScriptFile(std::string(4096, '#'), path);
        } catch (const platform::PosixError& error) {
            ::_exit(error.code() == EFBIG ? 0 : 2);
        }
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The partly written file must be gone after the failure.
    EXPECT_FALSE(fs::exists(path));
}

struct LaunchFixture {
    testing::TemporaryFolder temporary;
    UpdateInstallerConfiguration configuration;
    PreparedUpdate prepared;
    fs::path app;

    LaunchFixture() {
        // Scripts are written here, next to the work folder.
        configuration.temporaryFolder = temporary / "tmp";
        prepared.version = "1.4.3";
        prepared.workDirectory = temporary / "tmp" / "Lorvane-update-TEST";
        // No staged installation: the helper gives up before touching anything.
        prepared.stagedAppURL = prepared.workDirectory / "release" / "lorvane";
        fs::create_directories(prepared.workDirectory);
        app = temporary / "apps" / "lorvane";
        fs::create_directories(app / "bin");
    }

    // A pid that is certainly gone: a child already reaped.
    static pid_t goneProcess() {
        const pid_t child = ::fork();
        if (child == 0) ::_exit(0);
        ::waitpid(child, nullptr, 0);
        return child;
    }

    int launchAndWait() {
        // The helper waits on a pid that is already gone, so it proceeds at once.
        const pid_t helper = launchPreparedUpdate(prepared, goneProcess(), app, configuration);
        EXPECT_EQ(::getsid(helper), helper);  // a session of its own
        int status = 0;
        ::waitpid(helper, &status, 0);
        // -1 when the helper ended by a signal rather than by exiting.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Lists leftover helper scripts by their name prefix; the helper is expected to delete its
    // own.
    std::vector<fs::path> scripts() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(temporary / "tmp")) {
            if (entry.path().filename().string().starts_with("lorvane-update-")) found.push_back(entry.path());
        }
        return found;
    }
};

TEST(UpdateLaunch, HelperLogsToTheUpdateLogAndCleansUp) {
    LaunchFixture fixture;
    const fs::path log = updateHelperLogPath();
    // The log lives under the test home's state folder.
    EXPECT_EQ(log, testing::testHome() / ".local/state/Lorvane/Logs/Lorvane-update.log");

    LogCapture capture;
    // Exit status 1: the staged release is missing, so the helper gives up.
    EXPECT_EQ(fixture.launchAndWait(), 1);
    EXPECT_TRUE(capture.contains("Обновление: помощник запущен, ставим 1.4.3"));
    EXPECT_EQ(testing::fileMode(log), 0600u);
    EXPECT_EQ(testing::fileMode(log.parent_path()), 0700u);
    const std::string first = testing::readFile(log);
    // Exactly two UTC-timestamped lines: one preparing the replacement to 1.4.3, then one
    // restoring the previous version.
    const std::regex lines(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] Готовлю замену на версию 1\.4\.3\.
\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] Возвращаю прежнюю версию\.
)");
    EXPECT_TRUE(std::regex_match(first, lines)) << first;
    // Both the work folder and the script are removed even when the helper gives up.
    EXPECT_FALSE(fs::exists(fixture.prepared.workDirectory));
    EXPECT_TRUE(fixture.scripts().empty());

    // A second run appends.
    fs::create_directories(fixture.prepared.workDirectory);
    EXPECT_EQ(fixture.launchAndWait(), 1);
    const std::string both = testing::readFile(log);
    EXPECT_TRUE(both.starts_with(first));
    EXPECT_GT(both.size(), first.size());
}

TEST(UpdateLaunch, TheProgramStartedAgainGetsThisProcesssMask) {
    // The helper gives up at once and starts the installed program again.
    LaunchFixture fixture;
    // The installed executable becomes a support program that records the file mask it started
    // with.
    testing::writeFile(fixture.app / "bin" / "lorvane", testing::PID_NOTING_PROGRAM);
    fs::permissions(fixture.app / "bin" / "lorvane", fs::perms(0755));
    fs::remove(testing::testHome() / "lorvane-started");
    // This process's mask is set to 027 for the launch and restored before the expectations run.
    const mode_t previous = ::umask(0027);
    EXPECT_EQ(currentFileModeMask(), 0027u);
    const int status = fixture.launchAndWait();
    ::umask(previous);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(testing::fileModeMaskOfNotedProgram(), mode_t(0027));
}

TEST(UpdateLaunch, LinkAtTheLogPathIsNotFollowed) {
    LaunchFixture fixture;
    const fs::path target = fixture.temporary / "elsewhere.txt";
    testing::writeFile(target, "mine\n");
    fs::create_directories(updateHelperLogPath().parent_path());
    // The log path is a symlink to a file the test owns; the helper must write around it, leaving
    // the target unchanged.
    fs::create_symlink(target, updateHelperLogPath());
    EXPECT_EQ(fixture.launchAndWait(), 1);
    EXPECT_EQ(testing::readFile(target), "mine\n");
}

TEST(UpdateLaunch, AnInterpreterThatCannotStartRemovesScriptAndWorkFolder) {
    LaunchFixture fixture;
    // A missing interpreter makes the spawn fail with ENOENT; the script and work folder are
    // removed, and nothing is logged.
    fixture.configuration.interpreter = fixture.temporary / "no-such-bash";
    LogCapture capture;
    try {
        launchPreparedUpdate(fixture.prepared, LaunchFixture::goneProcess(), fixture.app, fixture.configuration);
        FAIL() << "launched";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
    EXPECT_FALSE(fs::exists(fixture.prepared.workDirectory));
    EXPECT_TRUE(fixture.scripts().empty());
    EXPECT_TRUE(capture.messages().empty());
}

TEST(UpdateLaunch, AScriptThatCannotBeWrittenKeepsTheWorkFolder) {
    LaunchFixture fixture;
    // A file where the temporary folder should be makes writing the script fail.
    fs::remove_all(fixture.temporary / "tmp");
    testing::writeFile(fixture.temporary / "tmp", "a file where the folder should be");
    fs::create_directories(fixture.temporary / "work");
    // The work folder lives elsewhere, so its survival shows that a failed write removes nothing.
    fixture.prepared.workDirectory = fixture.temporary / "work";
    EXPECT_ANY_THROW(
        launchPreparedUpdate(fixture.prepared, LaunchFixture::goneProcess(), fixture.app, fixture.configuration));
    EXPECT_TRUE(fs::exists(fixture.prepared.workDirectory));
}

}  // namespace
}  // namespace lorvane
