/*
 * Tests TtsCacheDirectory, where path() names the cache folder under HOME and ensure() makes that
 * folder and returns the same path. Each test points HOME at a TemporaryFolder, so the folder is
 * made, filled and removed inside the test's own tree.
 */
#include "Platform/Log/RecordingSystemLog.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/Hub/Download/DownloadUtils.h"
#include "Vokaline/Shared/TtsCacheDirectory.h"

#include <future>

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::ScopedEnvironment;
using lorvane::testing::TemporaryFolder;
using lorvane::testing::writeFile;
namespace fs = std::filesystem;

TEST(TtsCacheDirectory, MakesTheFolderOnceBelowHome) {
    TemporaryFolder home;
    const ScopedEnvironment homeVariable("HOME", home.path().string());
    // XDG_CACHE_HOME points elsewhere to show that it is ignored: the path stays at
    // HOME/.cache/vokaline.
    const ScopedEnvironment cacheVariable("XDG_CACHE_HOME", (home / "elsewhere").string());
    const fs::path expected = home.path() / ".cache" / "vokaline";
    EXPECT_EQ(TtsCacheDirectory::path(), expected);
    // path() only computes the path, and nothing is made until ensure() runs.
    ASSERT_FALSE(fs::exists(home.path() / ".cache"));

    EXPECT_EQ(TtsCacheDirectory::ensure(), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    writeFile(expected / "kept", "x");
    // A second ensure() keeps what the folder already holds.
    EXPECT_EQ(TtsCacheDirectory::ensure(), expected);
    EXPECT_TRUE(fs::exists(expected / "kept"));
    EXPECT_FALSE(fs::exists(home / "elsewhere"));

    // clearAllModelCaches removes this folder too.
    DownloadUtils::clearAllModelCaches();
    EXPECT_FALSE(fs::exists(expected));
}

TEST(TtsCacheDirectory, ReturnsWhateverStandsAtThePath) {
    TemporaryFolder home;
    const ScopedEnvironment homeVariable("HOME", home.path().string());
    const fs::path expected = home.path() / ".cache" / "vokaline";
    // ensure() does not check what kind of entry it finds, so a plain file at the path is returned
    // as it is.
    writeFile(expected, "a plain file");
    EXPECT_EQ(TtsCacheDirectory::ensure(), expected);
    EXPECT_TRUE(fs::is_regular_file(expected));
}

TEST(TtsCacheDirectory, AFolderThatCannotBeMadeThrowsTheFileSystemErrorAndLogsNothing) {
    TemporaryFolder root;
    writeFile(root / "file", "not a folder");
    // HOME lies below a regular file, so the folder cannot be made.
    const ScopedEnvironment homeVariable("HOME", (root / "file" / "home").string());
    platform::ScopedSystemLogRecorder log;
    EXPECT_THROW(TtsCacheDirectory::ensure(), fs::filesystem_error);
    EXPECT_TRUE(log->entries().empty());
}

TEST(TtsCacheDirectory, RacingCallersBothGetThePath) {
    TemporaryFolder home;
    const ScopedEnvironment homeVariable("HOME", home.path().string());
    // Removing .cache each round makes both calls race to create it again, and 20 rounds give the
    // race more chances to show.
    for (int round = 0; round < 20; ++round) {
        fs::remove_all(home.path() / ".cache");
        auto first = std::async(std::launch::async, [] { return TtsCacheDirectory::ensure(); });
        auto second = std::async(std::launch::async, [] { return TtsCacheDirectory::ensure(); });
        EXPECT_EQ(first.get(), home.path() / ".cache" / "vokaline");
        EXPECT_EQ(second.get(), home.path() / ".cache" / "vokaline");
    }
}
