/*
 * Checks that AppLogger sends every message to the system log, seen here through
 * ScopedSystemLogRecorder with its type, subsystem and category, and that warnings, errors and
 * faults also write one time-stamped line to standard error. captureDescriptor redirects a
 * descriptor into a temporary file around a call so that line can be read. Further tests cover a
 * closed standard error, raw level numbers and when the default subsystem is read.
 */
#include "Platform/Log/RecordingSystemLog.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/Shared/AppLogger.h"

#include <fcntl.h>
#include <functional>
#include <regex>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace vokaline;
using platform::RecordingSystemLog;
using platform::ScopedSystemLogRecorder;
using platform::SystemLogType;

namespace {

// Runs `body` with the file descriptor `fd` pointing into a file and returns
// what was written to it.
std::string captureDescriptor(int fd, const std::function<void()>& body) {
    lorvane::testing::TemporaryFolder folder;
    const std::string path = (folder / "captured").string();
    const int file = ::open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    // The original descriptor is duplicated first so dup2 can put it back after body runs.
    const int saved = ::dup(fd);
    // Flushing standard output before and after the swap sends text buffered by stdio to the right
    // target; standard error is unbuffered and needs no flush.
    if (fd == STDOUT_FILENO) std::fflush(stdout);
    ::dup2(file, fd);
    body();
    if (fd == STDOUT_FILENO) std::fflush(stdout);
    ::dup2(saved, fd);
    ::close(saved);
    ::close(file);
    return lorvane::testing::readFile(path);
}

// Matches the 15-character prefix "[HH:MM:SS.mmm] " with hours 00 to 23, which is why a line's
// length below is 15 plus its expected tail.
const std::string timePattern = R"(\[([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\.[0-9]{3}\] )";

}  // namespace

TEST(AppLogger, WarningsAndWorseWriteOneStandardErrorLineEach) {
    ScopedSystemLogRecorder recorder;
    const AppLogger logger("VadManager");
    // With only a category given, the logger takes the default subsystem.
    EXPECT_EQ(logger.subsystem(), "com.orrisant");
    EXPECT_EQ(logger.category(), "VadManager");

    struct Case {
        std::function<void(const AppLogger&, const std::string&)> call;
        std::string message;
        std::string expectedTail;  // empty: nothing on standard error
        SystemLogType type;
    };
    // A warning is recorded in the system log as type error; debug, info and notice reach only the
    // system log, and an empty or multi-line message is written as it is.
    const std::vector<Case> cases = {
        {&AppLogger::warning, "x", "[WARN] [Vokaline.VadManager] x\n", SystemLogType::error},
        {&AppLogger::error, "x", "[ERROR] [Vokaline.VadManager] x\n", SystemLogType::error},
        {&AppLogger::fault, "x", "[FAULT] [Vokaline.VadManager] x\n", SystemLogType::fault},
        {&AppLogger::warning, "", "[WARN] [Vokaline.VadManager] \n", SystemLogType::error},
        {&AppLogger::error, "two\nlines ✓", "[ERROR] [Vokaline.VadManager] two\nlines ✓\n", SystemLogType::error},
        {&AppLogger::debug, "d", "", SystemLogType::debug},
        {&AppLogger::info, "i", "", SystemLogType::info},
        {&AppLogger::notice, "n", "", SystemLogType::notice},
    };
    for (const Case& c : cases) {
        recorder->clear();
        const std::string written = captureDescriptor(STDERR_FILENO, [&] { c.call(logger, c.message); });
        if (c.expectedTail.empty()) {
            EXPECT_EQ(written, "") << c.message;
        } else {
            // In ECMAScript regex [^] matches any character, newlines included, so multi-line
            // messages still match.
            EXPECT_TRUE(std::regex_match(written, std::regex("^" + timePattern + "([^]*)$")) &&
                        written.ends_with(c.expectedTail) && written.size() == 15 + c.expectedTail.size())
                << "[" << written << "]";
        }
        const std::vector<RecordingSystemLog::Entry> expected = {{c.type, "com.orrisant", "VadManager", c.message}};
        EXPECT_EQ(recorder->entries(), expected) << c.message;
    }
}

TEST(AppLogger, StandardErrorLineDoesNotDependOnTheSystemLog) {
    ScopedSystemLogRecorder recorder;
    // With error and debug turned off in the recorder, the warning still reaches standard error
    // while only the info message is recorded.
    recorder->setEnabled(SystemLogType::error, false);
    recorder->setEnabled(SystemLogType::debug, false);
    const AppLogger logger("com.vokaline.tts", "KokoroSynthesizer");
    const std::string written = captureDescriptor(STDERR_FILENO, [&] {
        logger.warning("dropped by the system log");
        logger.debug("also dropped");
        logger.info("kept");
    });
    EXPECT_TRUE(written.ends_with("] [WARN] [Vokaline.KokoroSynthesizer] dropped by the system log\n")) << written;
    const std::vector<RecordingSystemLog::Entry> expected = {
        {SystemLogType::info, "com.vokaline.tts", "KokoroSynthesizer", "kept"}};
    EXPECT_EQ(recorder->entries(), expected);
}

TEST(AppLogger, ClosedStandardErrorIsReportedOnStandardOutput) {
    ScopedSystemLogRecorder recorder;
    const AppLogger logger("DownloadUtils");
    const std::string printed = captureDescriptor(STDOUT_FILENO, [&] {
        // Standard error is closed only inside the capture of standard output and restored before
        // it ends, so the write failure is reported there with the system's text for the error.
        const int saved = ::dup(STDERR_FILENO);
        ::close(STDERR_FILENO);
        logger.error("lost");
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
    });
    EXPECT_EQ(printed, "Failed to write to stderr: Bad file descriptor\n");
    // The message still reaches the system log.
    EXPECT_TRUE(recorder->contains(SystemLogType::error, "lost"));
}

TEST(AppLogger, LevelsFromRawValues) {
    // Raw values 0 to 5 map to the level with the same number, 3 being warning; anything outside
    // gives nullopt.
    for (int raw = 0; raw <= 5; ++raw) {
        ASSERT_TRUE(AppLogger::levelFromRawValue(raw).has_value()) << raw;
        EXPECT_EQ(static_cast<int>(*AppLogger::levelFromRawValue(raw)), raw);
    }
    EXPECT_EQ(AppLogger::levelFromRawValue(3), AppLogger::Level::warning);
    EXPECT_FALSE(AppLogger::levelFromRawValue(6).has_value());
    EXPECT_FALSE(AppLogger::levelFromRawValue(-1).has_value());
}

TEST(AppLogger, DefaultSubsystemIsReadWhenTheLoggerIsMade) {
    const AppLogger before("ASR");
    AppLogger::setDefaultSubsystem("org.example.other");
    const AppLogger after("ASR");
    // Restoring the default keeps later loggers on the subsystem the other tests expect; the
    // logger made before the change kept the old one.
    AppLogger::setDefaultSubsystem("com.orrisant");
    EXPECT_EQ(before.subsystem(), "com.orrisant");
    EXPECT_EQ(after.subsystem(), "org.example.other");
}
