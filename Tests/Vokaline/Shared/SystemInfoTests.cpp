/*
 * Checks SystemInfo on a Linux host: the one-line summary, the memory readings, the memory
 * formatting, and that logOnce writes the host line only once per process, even when two threads
 * call it at once.
 */
#include "Platform/Log/RecordingSystemLog.h"
#include "Support/FreshProcess.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/Shared/SystemInfo.h"

#include <regex>
#include <thread>

#include <gtest/gtest.h>

using namespace vokaline;

TEST(SystemInfo, SummaryDescribesThisHost) {
    const std::string summary = SystemInfo::summary();
    EXPECT_TRUE(std::regex_match(
        summary,
        std::regex(R"(Linux [^,]+, arch=[^,]+, chip=.+, cores=\d+/\d+, mem=[0-9.]+ [KMGTP]?B(ytes)?, rosetta=false)")))
        << summary;
    EXPECT_EQ(summary.find('\n'), std::string::npos);
    EXPECT_FALSE(SystemInfo::isAppleSilicon);
    EXPECT_FALSE(SystemInfo::isIntelMac);

    auto current = SystemInfo::currentResidentMemoryBytes();
    auto peak = SystemInfo::peakResidentMemoryBytes();
    ASSERT_TRUE(current && peak);
    EXPECT_GT(*current, 0u);
    EXPECT_GE(*peak, *current);

    // Units are powers of 1024, so 15 << 29 is 7.5 × 2^30 bytes and shows as "7.5 GB". Below 1024
    // the count is shown in bytes.
    EXPECT_EQ(SystemInfo::formattedMemory(24ull << 30), "24 GB");
    EXPECT_EQ(SystemInfo::formattedMemory(15ull << 29), "7.5 GB");
    EXPECT_EQ(SystemInfo::formattedMemory(512), "512 bytes");
}

// In a fresh process, where no other test has logged the line yet.
TEST(SystemInfo, HostLineIsLoggedOncePerProcess) {
    lorvane::testing::runInFreshProcess([] {
        platform::ScopedSystemLogRecorder log;
        AppLogger first("First"), second("Second");
        std::thread a([&] { SystemInfo::logOnce(first); });
        std::thread b([&] { SystemInfo::logOnce(second); });
        a.join();
        b.join();
        // A third call, made after both threads, must not add a line either.
        SystemInfo::logOnce(first);
        size_t lines = 0;
        // Lines are counted across all loggers, so one line in total means only one of the two
        // loggers wrote it.
        for (const auto& message : log->messages()) lines += message.starts_with("Host environment: Linux ") ? 1 : 0;
        EXPECT_EQ(lines, 1u);
    });
}
