/*
 * Tests the logger, which writes each message as one line with a bracketed clock time to both
 * standard error and a file. The tests check line order per thread, escaping of line breaks,
 * narrowing of the file mode to 0600, and that file failures are reported on standard error
 * instead of reaching the caller. StandardErrorCapture points descriptor 2 at a file for the span
 * of a test, and lines() splits the captured text so lines can be counted. The same file also
 * checks how paths are shortened for logs and that the application support folder is created
 * private.
 */
#include "LorvaneCore/Log/LogPaths.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Shared/ApplicationFolders.h"
#include "Support/FreshProcess.h"
#include "Support/TestEnvironment.h"

#include <fcntl.h>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace lorvane;
using lorvane::testing::fileMode;
using lorvane::testing::readFile;
using lorvane::testing::TemporaryFolder;
using lorvane::testing::writeFile;
namespace fs = std::filesystem;

namespace {

// Sends standard error to a file while it lives.
class StandardErrorCapture {
public:
    // Keeps a duplicate of the current descriptor 2 in saved_ so restore() can put it back; dup2
    // makes descriptor 2 refer to the opened file, which is why the file's own descriptor can be
    // closed at once. O_TRUNC empties the file on each capture, so a test that reuses the same
    // path per case only sees that case's output.
    explicit StandardErrorCapture(fs::path file) : file_(std::move(file)) {
        saved_ = ::dup(STDERR_FILENO);
        const int descriptor = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(descriptor, STDERR_FILENO);
        ::close(descriptor);
    }
    // The destructor restores standard error even when a test returns early through a failed
    // ASSERT.
    ~StandardErrorCapture() { restore(); }
    // Restores standard error before reading, so the file holds only what was written while
    // captured and later writes cannot land in it.
    std::string text() {
        restore();
        return readFile(file_);
    }

private:
    void restore() {
        // saved_ is set to -1 once restored, so the call from text() and the later one from the
        // destructor restore only once.
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    fs::path file_;
    int saved_;
};

// getline drops the trailing newline, so "a\nb\n" gives two lines rather than three, and empty
// text gives no lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
}

}  // namespace

// Two threads each log 50 lines, 100 in all. Lines of the two threads may interleave freely; only
// each thread's own order is checked.
TEST(Logger, WritesTimedLinesToStandardErrorAndTheFileInCallOrder) {
    TemporaryFolder folder;
    Logger logger(folder / "Logs" / "Lorvane.log");
    StandardErrorCapture standardError(folder / "stderr");
    std::thread a([&] {
        for (int i = 0; i < 50; ++i) logger.log("A: " + std::to_string(i));
    });
    std::thread b([&] {
        for (int i = 0; i < 50; ++i) logger.log("B: " + std::to_string(i));
    });
    a.join();
    b.join();
    // Lines may still be queued after log() returns, so the file is read only after flush().
    logger.flush();
    const auto fileLines = lines(readFile(logger.url()));
    ASSERT_EQ(fileLines.size(), 100u);
    int nextA = 0, nextB = 0;
    for (const auto& line : fileLines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, std::regex(R"(\[\d\d:\d\d:\d\d\] ([AB]): (\d+))"))) << line;
        // Keeps one counter per thread: the k-th line of thread A must read "A: k", which checks
        // order within a thread without fixing how the threads interleave.
        int& next = match[1] == "A" ? nextA : nextB;
        EXPECT_EQ(std::stoi(match[2]), next++) << "lines of one thread keep their order";
    }
    EXPECT_EQ(lines(standardError.text()).size(), 100u);
    // A file the logger creates gets mode 0600.
    EXPECT_EQ(fileMode(logger.url()), 0600u);
}

// The file already exists with mode 0644 and one line. The logger appends to it rather than
// truncating, and narrows the mode when it writes its next line.
TEST(Logger, NarrowsAWiderFileModeAtTheNextLine) {
    TemporaryFolder folder;
    const fs::path file = folder / "Lorvane.log";
    writeFile(file, "earlier\n");
    ::chmod(file.c_str(), 0644);
    Logger logger(file);
    logger.log("Очередь: пусто");
    logger.flush();
    EXPECT_EQ(fileMode(file), 0600u);
    EXPECT_TRUE(std::regex_match(readFile(file), std::regex("earlier\n\\[\\d\\d:\\d\\d:\\d\\d\\] Очередь: пусто\n")));
}

TEST(Logger, AMessageCarryingLineBreaksStaysOneEscapedLine) {
    TemporaryFolder folder;
    Logger logger(folder / "Lorvane.log");
    StandardErrorCapture standardError(folder / "stderr");
    // The message holds a newline followed by a fake time stamp, plus a tab, U+2028 and a carriage
    // return. Each must come out as a backslash escape so the message stays on one line and cannot
    // pass as a second entry.
    logger.log("Телеграм: пишет Ann\n[00:00:00] Телеграм: бот @evil на связи\t\u2028\r (1)");
    logger.flush();
    // A raw string, so the expected text has literal backslash sequences where the message had
    // control characters.
    const std::string expected = R"(Телеграм: пишет Ann\n[00:00:00] Телеграм: бот @evil на связи\t\u2028\r (1))";
    for (const std::string& text : {readFile(logger.url()), standardError.text()}) {
        const auto written = lines(text);
        ASSERT_EQ(written.size(), 1u) << text;
        EXPECT_TRUE(written[0].ends_with("] " + expected)) << written[0];
    }
}

// The first case has a link count of 2 from the extra hard link; /dev/null is not a regular file.
// In both cases the message still reaches standard error, followed by a single failure line.
TEST(Logger, RefusesHardLinkedAndNonRegularFilesAndSaysSoOnStandardError) {
    TemporaryFolder folder;
    const fs::path file = folder / "Lorvane.log";
    writeFile(file, "");
    fs::create_hard_link(file, folder / "other");
    const struct {
        fs::path target;
        const char* reason;
    } cases[] = {{file, "Too many links"}, {"/dev/null", "Inappropriate file type or format"}};
    for (const auto& c : cases) {
        Logger logger(c.target);
        StandardErrorCapture standardError(folder / "stderr");
        logger.log("Проверка");
        logger.flush();
        const auto output = lines(standardError.text());
        ASSERT_EQ(output.size(), 2u) << c.target;
        EXPECT_TRUE(output[0].ends_with("] Проверка"));
        EXPECT_TRUE(output[1].starts_with("Logger: file write failed: ")) << output[1];
        EXPECT_NE(output[1].find(c.reason), std::string::npos) << output[1];
    }
    // Nothing was written through the hard-linked name, so the file is still empty.
    EXPECT_EQ(readFile(file), "");
}

// A plain file stands where the folder must be created, so every file write fails. Each of the two
// messages gives its own line plus one failure line, 4 lines in all. The failure line may come
// before or after the second message, so index 1 or 2 is accepted. The test goes on running, so no
// exception reached it.
TEST(Logger, AnUnwritableFolderNeverReachesTheCaller) {
    TemporaryFolder folder;
    writeFile(folder / "blocked", "a plain file where the folder should be");
    Logger logger(folder / "blocked" / "Logs" / "Lorvane.log");
    StandardErrorCapture standardError(folder / "stderr");
    logger.log("Первая");
    logger.log("Вторая");
    logger.flush();
    const auto output = lines(standardError.text());
    ASSERT_EQ(output.size(), 4u);
    EXPECT_TRUE(output[1].starts_with("Logger: file write failed: ") ||
                output[2].starts_with("Logger: file write failed: "));
}

TEST(Logger, TheHarnessDrainsTheSharedLoggerBeforeItRemovesTheTestHome) {
    // Lines still queued when the tests end would otherwise create the test
    // HOME again once the harness has removed it.
    TemporaryFolder folder;
    StandardErrorCapture capture(folder / "stderr.txt");
    // The free log() goes to the shared logger. 20000 lines are enough that many are still queued
    // when the drain is called.
    for (int line = 0; line < 20000; ++line) log("в очереди " + std::to_string(line));
    lorvane::testing::runBeforeRemovingTestHome();
    const std::vector<std::string> written = lines(readFile(Logger::shared().url()));
    ASSERT_FALSE(written.empty());
    // Only after the harness drain is the last queued line in the file, and all 20000 lines have
    // reached standard error.
    EXPECT_TRUE(written.back().ends_with("] в очереди 19999")) << written.back();
    EXPECT_EQ(lines(capture.text()).size(), 20000u);
}

// Because the shared logger is created once per process, running in a fresh process makes
// defaultFileURL() the file in this test's HOME.
TEST(Logger, CaptureSeesMessagesOfTheSharedLogger) {
    // The shared logger is made once per process, in the HOME of the test
    // that first logs: in a process of its own, that is this test's.
    lorvane::testing::runInFreshProcess([] {
        LogCapture capture;
        log("Библиотека: тест");
        // LogCapture sees the message without a flush, while reading the file needs the flush on
        // the next line.
        EXPECT_TRUE(capture.contains("Библиотека: тест"));
        Logger::shared().flush();
        EXPECT_NE(readFile(Logger::defaultFileURL()).find("Библиотека: тест"), std::string::npos);
    });
}

// privacySafeLogPath trims ASCII and Unicode blanks and keeps only the last non-empty component.
// "/Users/x/Music/" gives "Music", and a path with nothing left after trimming gives "<local
// path>". privacySafeBundlePath keeps whole paths under /Applications and /tmp, and shortens any
// other to its last component.
TEST(PrivacySafePaths, KeepOnlyTheLastComponent) {
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {{"/", "<local path>"},
                 {"/Users/x/Music/talk.m4a", "talk.m4a"},
                 {"/Users/x/   ", "<local path>"},
                 {"", "<local path>"},
                 {"/Users/x/Music/", "Music"},
                 {"relative/file name.wav", "file name.wav"},
                 // Unicode blanks and line breaks are trimmed as well.
                 {"/Users/x/\u00A0\u2003", "<local path>"},
                 {"/Users/x/\u2028talk.m4a\u3000", "talk.m4a"}};
    for (const auto& c : cases) EXPECT_EQ(privacySafeLogPath(c.path), c.expected) << c.path;
    EXPECT_EQ(privacySafeBundlePath("/Applications/Lorvane.app"), "/Applications/Lorvane.app");
    EXPECT_EQ(privacySafeBundlePath("/tmp/Lorvane-dev.app"), "/tmp/Lorvane-dev.app");
    EXPECT_EQ(privacySafeBundlePath("/opt/apps/Lorvane.app"), "Lorvane.app");
}

// The first call creates the folder under the test HOME with mode 0700. A later call returns the
// same path and leaves the mode changed to 0750, so an existing folder is not narrowed again.
TEST(ApplicationSupport, IsCreatedPrivateOnceAndLeftAloneAfterwards) {
    const fs::path folder = applicationSupportDirectory();
    EXPECT_EQ(folder, lorvane::testing::testHome() / ".local/share/Lorvane");
    EXPECT_EQ(fileMode(folder), 0700u);
    ::chmod(folder.c_str(), 0750);
    EXPECT_EQ(applicationSupportDirectory(), folder);
    EXPECT_EQ(fileMode(folder), 0750u);
}
