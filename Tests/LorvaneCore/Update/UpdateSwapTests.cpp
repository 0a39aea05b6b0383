/*
 * Tests the helper script that swaps a staged installation in place of the running one.
 * updateHelperScript builds the script text from the old program's pid, the version, the staged,
 * work, backup and installation paths, and a file mode mask. writeUpdateHelperScript writes that
 * text to a folder. One test goes end to end through UpdateInstaller::prepare and
 * launchPreparedUpdate; the others run the script directly through runScript, passing the pid of
 * an already reaped child. Success must leave the new release file in place and the new program
 * started, and every failure must leave the installation's listing unchanged and the old program
 * started again. Started programs append a line to a marks file in the test home, which
 * startedMarks polls.
 */
#include "LorvaneCore/Update/UpdateHelperScript.h"
#include "LorvaneCore/Update/UpdateInstaller.h"
#include "Platform/Process/ChildProcess.h"
#include "Support/TestEnvironment.h"
#include "UpdateTestSupport.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <regex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace lorvane {
namespace {

using testing::UpdateServer;

// Matches a bracketed UTC time stamp such as "[2000-01-01T00:00:00Z] " at the start of each log
// line.
const std::string STAMP = R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] )";

// A reaped child: a pid that is gone.
pid_t goneProcess() {
    // Forking and reaping at once gives a pid whose process has already ended, so the script need
    // not wait for it.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

platform::ChildProcess startProgram(const fs::path& executable, std::vector<std::string> arguments) {
    platform::ChildProcessOptions options;
    options.executable = executable;
    options.arguments = std::move(arguments);
    return platform::ChildProcess::start(options);
}

// SIGKILL cannot be ignored. Reaping afterwards leaves no zombie behind.
void endAndReap(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

int waitForExit(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A death by signal gives -1, which no exit code shares.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits a little for a program started in the background to leave its mark:
// a whole line, since the file exists a moment before its line is written.
std::string startedMarks() {
    const fs::path marks = testing::testHome() / "lorvane-started";
    std::string text;
    // Up to 100 tries 50 ms apart, about five seconds in all. What was read last, possibly a
    // partial line, is returned so a failed expectation shows it.
    for (int attempt = 0; attempt < 100; ++attempt) {
        text = fs::exists(marks) ? testing::readFile(marks) : "";
        if (!text.empty() && text.back() == '\n') break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return text;
}

// The lines of a log without the time stamps; other lines are kept as they are.
std::vector<std::string> messages(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream stream(log);
    const std::regex stamp("^" + STAMP);
    // A line without a stamp gets a "(not stamped) " prefix, so it can never equal an expected
    // message.
    for (std::string line; std::getline(stream, line);) {
        std::smatch match;
        if (std::regex_search(line, match, stamp)) {
            lines.push_back(match.suffix());
        } else {
            lines.push_back("(not stamped) " + line);
        }
    }
    return lines;
}

// Runs the helper script directly (the caller picks every path), its output to a log of its own.
struct ScriptRun {
    int status;
    std::string log;
};

// The script's standard output and error share one descriptor to run.log, and the parent closes
// its copy once the child has started. Both on success and on failure, the script must have
// removed itself and the work folder. The default mask is 022.
ScriptRun runScript(pid_t pid, const fs::path& staged, const fs::path& work, const fs::path& backup,
                    const fs::path& app, const fs::path& scriptFolder, mode_t appMask = 022) {
    const fs::path script = writeUpdateHelperScript(
        updateHelperScript(pid, "1.4.3", staged.string(), work.string(), backup.string(), app.string(), appMask),
        scriptFolder);
    const fs::path log = scriptFolder / "run.log";
    fs::remove(log);
    platform::ChildProcessOptions options;
    options.executable = "/bin/bash";
    options.arguments = {script.string()};
    const int descriptor = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    options.output = platform::ChildStream::descriptor;
    options.errors = platform::ChildStream::descriptor;
    options.descriptor = descriptor;
    platform::ChildProcess bash = platform::ChildProcess::start(options);
    ::close(descriptor);
    const int status = bash.wait();
    EXPECT_FALSE(fs::exists(script));
    EXPECT_FALSE(fs::exists(work));
    return {status, testing::readFile(log)};
}

// A staged installation of 1.4.3 as the preparation leaves it, in a work folder.
fs::path makeStaged(const fs::path& work, const std::string& release, const std::string& program) {
    const fs::path staged = work / "release" / "lorvane";
    fs::create_directories(staged / "bin");
    testing::writeFile(staged / "lorvane-release", release);
    testing::writeFile(staged / "bin" / "lorvane", program);
    fs::permissions(staged / "bin" / "lorvane", fs::perms(0755));
    testing::writeFile(staged / "notes.txt", "new installation\n");
    return staged;
}

const std::string GOOD_RELEASE = "ID=com.quarnesh.lorvane\nVERSION=1.4.3\n";
const std::string NEW_PROGRAM = "#!/bin/sh\necho new >> \"$HOME/lorvane-started\"\n";

// Backups live beside the installation under a fixed prefix; an empty result means no backup was
// left.
std::vector<fs::path> backupsIn(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(".Lorvane-update-backup-")) found.push_back(entry.path());
    }
    return found;
}

TEST(UpdateSwap, PreparedUpdateReplacesTheInstallationEndToEnd) {
    testing::TemporaryFolder temporary;
    UpdateServer server;
    server.serve("Lorvane-1.4.3.zip", UpdateServer::Reply::ok(testing::updateFixtureBytes("good")));
    // Quotes, blanks, "$", backquotes and pattern characters reach the script literally.
    const fs::path parent = temporary / "o'brien $HOME `id` (x) [y]+";
    const fs::path app = testing::makeInstallation(parent);
    // A copy of sleep takes the place of the program, so the processes started below are real
    // processes running the installation's executable path.
    fs::copy_file("/usr/bin/sleep", app / "bin" / "lorvane", fs::copy_options::overwrite_existing);
    const auto configuration = testing::updateConfiguration(server, temporary / "tmp");

    const PreparedUpdate prepared =
        UpdateInstaller::prepare({"1.4.3", testing::updateFixtureDigest("good"), std::nullopt}, app, configuration);

    // The old program, whose pid the helper waits for; another process of the
    // same executable; and one that only carries that path in its command line.
    platform::ChildProcess old = startProgram(app / "bin" / "lorvane", {"60"});
    platform::ChildProcess sameExecutable = startProgram(app / "bin" / "lorvane", {"61"});
    // exec -a sets sleep's argv[0] to the installation path passed as $0. This process only names
    // the path; it does not run that executable.
    platform::ChildProcess bystander =
        startProgram("/bin/bash", {"-c", "exec -a \"$0\" /usr/bin/sleep 62", (app / "bin" / "lorvane").string()});

    // The helper waits for the old pid. Killing that process right away lets the swap go ahead.
    const pid_t helper = launchPreparedUpdate(prepared, old.pid(), app, configuration);
    endAndReap(old.pid());  // the program quits at once, as the caller must
    EXPECT_EQ(waitForExit(helper), 0) << testing::readFile(updateHelperLogPath());

    int status = 0;
    // WNOHANG must reap sameExecutable at once: the helper ended it with SIGTERM. The bystander
    // must still be running.
    EXPECT_EQ(::waitpid(sameExecutable.pid(), &status, WNOHANG), sameExecutable.pid());
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(::waitpid(bystander.pid(), &status, WNOHANG), 0) << "a process naming the path was ended";
    endAndReap(bystander.pid());

    EXPECT_EQ(testing::readFile(app / "lorvane-release"), "ID=com.quarnesh.lorvane\nVERSION=1.4.3\n");
    EXPECT_EQ(startedMarks(), "new 1.4.3\n");
    EXPECT_EQ(
        messages(testing::readFile(updateHelperLogPath())),
        (std::vector<std::string>{"Готовлю замену на версию 1.4.3.", "Заменяю приложение.", "Проверяю установленное.",
                                  "Запускаю обновлённое приложение.", "Версия 1.4.3 установлена."}));
    // A successful swap leaves no backup beside the installation and nothing in the temporary
    // folder.
    EXPECT_TRUE(backupsIn(parent).empty());
    EXPECT_TRUE(fs::is_empty(temporary / "tmp"));
}

TEST(UpdateSwap, TheNewProgramStartsWithTheMaskTheScriptWasGiven) {
    // Two different masks show that the script applies the mask it was given and not the one the
    // test runs with.
    for (const mode_t mask : {mode_t(0027), mode_t(0002)}) {
        testing::TemporaryFolder temporary;
        const fs::path app = testing::makeInstallation(temporary / "apps");
        const fs::path work = temporary / "work";
        const fs::path staged = makeStaged(work, GOOD_RELEASE, testing::PID_NOTING_PROGRAM);
        fs::remove(testing::testHome() / "lorvane-started");

        const ScriptRun run =
            runScript(goneProcess(), staged, work, temporary / "apps" / ".backup", app, temporary.path(), mask);
        EXPECT_EQ(run.status, 0) << run.log;
        EXPECT_EQ(testing::fileModeMaskOfNotedProgram(), mask) << std::oct << mask;
    }
}

TEST(UpdateSwap, VerificationFailuresAfterTheCopyPutTheOldInstallationBack) {
    // Each release file fails the check after the copy. The expected result is exit status 1, an
    // unchanged installation, no backup, verify and restore as the last two log lines, and the old
    // program started again.
    const std::pair<const char*, std::string> cases[] = {
        {"another version", "ID=com.quarnesh.lorvane\nVERSION=1.4.4\n"},
        {"no release file", ""},
        {"version twice", "ID=com.quarnesh.lorvane\nVERSION=1.4.3\nVERSION=1.4.3\n"},
    };
    for (const auto& [name, release] : cases) {
        testing::TemporaryFolder temporary;
        const fs::path app = testing::makeInstallation(temporary / "apps");
        const std::string before = testing::folderListing(app);
        const fs::path work = temporary / "work";
        const fs::path staged = makeStaged(work, release, NEW_PROGRAM);
        // An empty release string means the file is removed, not left empty.
        if (release.empty()) fs::remove(staged / "lorvane-release");
        fs::remove(testing::testHome() / "lorvane-started");

        const ScriptRun run =
            runScript(goneProcess(), staged, work, temporary / "apps" / ".backup", app, temporary.path());
        EXPECT_EQ(run.status, 1) << name << "\n" << run.log;
        EXPECT_EQ(testing::folderListing(app), before) << name;
        EXPECT_FALSE(fs::exists(temporary / "apps" / ".backup")) << name;
        const auto lines = messages(run.log);
        EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
                  (std::vector<std::string>{"Проверяю установленное.", "Возвращаю прежнюю версию."}))
            << name << "\n"
            << run.log;
        EXPECT_EQ(startedMarks(), "old\n") << name;
    }
}

TEST(UpdateSwap, ChecksBeforeTheMoveRollBackWithoutTouchingAnything) {
    struct Case {
        const char* name;
        bool staged;
        bool backupExists;
    };
    // Both faults are caught before anything moves: the staged installation is missing, or the
    // backup path is already taken. The log then holds only the opening line and the restore line,
    // and the listing of the whole apps folder, including any foreign backup, stays the same.
    const Case cases[] = {{"staged installation missing", false, false}, {"backup path taken", true, true}};
    for (const Case& testCase : cases) {
        testing::TemporaryFolder temporary;
        const fs::path app = testing::makeInstallation(temporary / "apps");
        const fs::path work = temporary / "work";
        fs::create_directories(work);
        const fs::path staged = testCase.staged ? makeStaged(work, GOOD_RELEASE, NEW_PROGRAM) : work / "missing";
        const fs::path backup = temporary / "apps" / ".backup";
        // A folder someone else left at the backup path is never moved over the installation.
        if (testCase.backupExists) testing::makeInstallation(backup);
        const std::string before = testing::folderListing(temporary / "apps");
        fs::remove(testing::testHome() / "lorvane-started");

        const ScriptRun run = runScript(goneProcess(), staged, work, backup, app, temporary.path());
        EXPECT_EQ(run.status, 1) << testCase.name << "\n" << run.log;
        EXPECT_EQ(messages(run.log),
                  (std::vector<std::string>{"Готовлю замену на версию 1.4.3.", "Возвращаю прежнюю версию."}))
            << testCase.name;
        EXPECT_EQ(testing::folderListing(temporary / "apps"), before) << testCase.name;
        EXPECT_EQ(startedMarks(), "old\n") << testCase.name;
    }
}

// Here the new program writes its mark and exits with status 1. The script then restores the
// backup and starts the old program, which adds its own mark.
TEST(UpdateSwap, ANewProgramThatFailsAtOnceRollsBackToTheBackup) {
    testing::TemporaryFolder temporary;
    const fs::path app = testing::makeInstallation(temporary / "apps");
    const std::string before = testing::folderListing(app);
    const fs::path work = temporary / "work";
    const fs::path staged =
        makeStaged(work, GOOD_RELEASE, "#!/bin/sh\necho failed >> \"$HOME/lorvane-started\"\nexit 1\n");
    const fs::path backup = temporary / "apps" / ".backup";

    const ScriptRun run = runScript(goneProcess(), staged, work, backup, app, temporary.path());
    EXPECT_EQ(run.status, 1) << run.log;
    EXPECT_EQ(testing::folderListing(app), before);
    EXPECT_FALSE(fs::exists(backup));
    const auto lines = messages(run.log);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"Запускаю обновлённое приложение.", "Возвращаю прежнюю версию."}));
    // The new program ran and failed; then the old one was started again.
    const fs::path marks = testing::testHome() / "lorvane-started";
    for (int attempt = 0; attempt < 100 && testing::readFile(marks) != "failed\nold\n"; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(testing::readFile(marks), "failed\nold\n");
}

// SIGTERM is ignored, so the old program never ends. The script gives up with status 1 and moves
// nothing.
TEST(UpdateSwap, AProgramThatIgnoresTerminationIsLeftAndNothingMoves) {
    testing::TemporaryFolder temporary;
    const fs::path app = testing::makeInstallation(temporary / "apps");
    const std::string before = testing::folderListing(temporary / "apps");
    const fs::path work = temporary / "work";
    const fs::path staged = makeStaged(work, GOOD_RELEASE, NEW_PROGRAM);
    // An ignored signal stays ignored across exec: this sleep shrugs off SIGTERM.
    platform::ChildProcess stubborn = startProgram("/bin/sh", {"-c", "trap '' TERM; exec /usr/bin/sleep 60"});

    const ScriptRun run =
        runScript(stubborn.pid(), staged, work, temporary / "apps" / ".backup", app, temporary.path());
    // waitpid with WNOHANG returns 0 while the process is still running: the script left it alive.
    EXPECT_EQ(::waitpid(stubborn.pid(), nullptr, WNOHANG), 0) << "the program was ended";
    endAndReap(stubborn.pid());
    EXPECT_EQ(run.status, 1) << run.log;
    EXPECT_EQ(messages(run.log),
              (std::vector<std::string>{"Готовлю замену на версию 1.4.3.", "Возвращаю прежнюю версию."}));
    EXPECT_EQ(testing::folderListing(temporary / "apps"), before);
}

}  // namespace
}  // namespace lorvane
