#include "Platform/Http/TemporaryFile.h"
#include "Support/TestEnvironment.h"

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using lorvane::testing::readFile;
using lorvane::testing::TemporaryFolder;
using lorvane::testing::writeFile;

TEST(TemporaryFile, MovesAcrossFileSystemsWithoutLeavingAPartialFile) {
    // Memory-backed /dev/shm lies on another file system than the test's folder.
    TemporaryFolder folder;
    struct stat memory {
    }, disk{};
    if (::stat("/dev/shm", &memory) != 0 || ::stat(folder.path().c_str(), &disk) != 0 || memory.st_dev == disk.st_dev)
        GTEST_SKIP() << "needs /dev/shm on a file system of its own";
    const fs::path source = fs::path("/dev/shm") / ("lorvane-move-" + std::to_string(::getpid()));
    const std::string contents(64 * 1024, 'm');

    writeFile(source, contents);
    platform::moveFile(source, folder / "whole.bin");
    EXPECT_EQ(readFile(folder / "whole.bin"), contents);
    EXPECT_FALSE(fs::exists(source));

    // A copy cut short (here by a file-size limit, as by a full disk) leaves
    // nothing at the destination and keeps the source.
    writeFile(source, contents);
    struct rlimit unlimited {};
    ::getrlimit(RLIMIT_FSIZE, &unlimited);
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = unlimited;
    limited.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    EXPECT_THROW(platform::moveFile(source, folder / "cut.bin"), fs::filesystem_error);
    ::setrlimit(RLIMIT_FSIZE, &unlimited);
    EXPECT_FALSE(fs::exists(folder / "cut.bin"));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1)
        << "no staging file is left";
    EXPECT_TRUE(fs::exists(source));
    fs::remove(source);
}
