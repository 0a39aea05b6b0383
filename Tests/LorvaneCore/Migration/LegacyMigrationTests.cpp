/*
 * Tests the one-time move from a former application name, which covers both settings and the data
 * folder. Former settings are copied into the current defaults only for keys the current defaults
 * lack. Top-level entries of the former data folder are copied only when missing from the current
 * folder, keeping their modes; the former data stay in place. Each test gets fresh config and data
 * folders. run() wraps runIfNeeded in a LogCapture, so its result is exactly what the migration
 * logged. A flag in the defaults stops every later run, whether the copy succeeded or failed.
 */
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Migration/LegacyMigration.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Support/TestEnvironment.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace lorvane;
using lorvane::testing::fileMode;
using lorvane::testing::readFile;
using lorvane::testing::TemporaryFolder;
using lorvane::testing::writeFile;
namespace fs = std::filesystem;

namespace {

// The defaults are kept under the config temp folder, and both the former and the current data
// folders live under data.
class LegacyMigrationTest : public ::testing::Test {
protected:
    TemporaryFolder config;
    TemporaryFolder data;
    platform::UserDefaults defaults{"com.quarnesh.lorvane", config.path()};

    fs::path former() const { return data / "Quendril"; }
    fs::path current() const { return data / "Lorvane"; }

    // Modes 0600 and 0700 are set here so the copy can be checked for keeping modes.
    void makeFormerFolder() {
        fs::create_directories(former() / "Transcripts");
        writeFile(former() / "Transcripts" / "a.json", "{\"old\":true}");
        writeFile(former() / "secrets.dat", "LVN1old");
        fs::permissions(former() / "secrets.dat", fs::perms(0600));
        fs::permissions(former() / "Transcripts", fs::perms(0700));
    }

    std::vector<std::string> run() {
        LogCapture capture;
        LegacyMigration::runIfNeeded(defaults, data.path());
        return capture.messages();
    }
};

}  // namespace

// With no former settings or folder nothing is logged, yet the flag is still set and no current
// folder is made.
TEST_F(LegacyMigrationTest, NothingFormerLogsNothingAndSetsTheFlag) {
    EXPECT_TRUE(run().empty());
    EXPECT_EQ(defaults.object("migratedFromQuendril"), platform::DefaultsValue(true));
    EXPECT_FALSE(fs::exists(current()));
}

// llmModel already has a current value and keeps it, while exportScope is missing and gains 3.
// Transcripts already exists at the top level of the current folder, so it is skipped whole:
// a.json is not merged in and b.json stays. secrets.dat is missing, so it is copied with mode
// 0600.
TEST_F(LegacyMigrationTest, CopiesMissingSettingsAndEntriesWithoutOverwriting) {
    defaults.setPersistentDomain({{"llmModel", "old-model"}, {"exportScope", int64_t{3}}}, "com.tobex.quendril");
    defaults.set("llmModel", "current-model");
    makeFormerFolder();
    fs::create_directories(current() / "Transcripts");
    writeFile(current() / "Transcripts" / "b.json", "{}");

    const auto messages = run();
    EXPECT_EQ(messages,
              std::vector<std::string>{"Переезд с прежнего имени: настройки перенесены, библиотека перенесена"});
    EXPECT_EQ(defaults.string("llmModel"), "current-model");
    EXPECT_EQ(defaults.integer("exportScope"), 3);
    EXPECT_EQ(readFile(current() / "secrets.dat"), "LVN1old");
    EXPECT_EQ(fileMode(current() / "secrets.dat"), 0600u);
    EXPECT_FALSE(fs::exists(current() / "Transcripts" / "a.json"));
    EXPECT_TRUE(fs::exists(current() / "Transcripts" / "b.json"));
    // The former data stay where they were.
    EXPECT_TRUE(fs::exists(former() / "Transcripts" / "a.json"));
    // The former settings domain still holds both of its keys.
    EXPECT_EQ(defaults.persistentDomain("com.tobex.quendril")->size(), 2u);
}

// With no current folder, the whole tree is copied, including the hidden entry and the 0700 modes
// of the folders. The summary reports no settings, since no former domain exists.
TEST_F(LegacyMigrationTest, WholeFolderIsCopiedRecursivelyWithItsModes) {
    makeFormerFolder();
    writeFile(former() / ".hidden", "h");
    const auto messages = run();
    EXPECT_EQ(messages,
              std::vector<std::string>{"Переезд с прежнего имени: настройки не найдены, библиотека перенесена"});
    EXPECT_EQ(fileMode(current()), 0700u);
    EXPECT_EQ(readFile(current() / "Transcripts" / "a.json"), "{\"old\":true}");
    EXPECT_EQ(fileMode(current() / "Transcripts"), 0700u);
    EXPECT_EQ(readFile(current() / ".hidden"), "h");
}

// A former folder with no entries counts as no library, while the single former key counts as
// settings moved.
TEST_F(LegacyMigrationTest, EmptyOrAlreadyPresentFolderCountsAsNotFound) {
    defaults.setPersistentDomain({{"llmEnabled", true}}, "com.tobex.quendril");
    fs::create_directories(former());
    EXPECT_EQ(run(), std::vector<std::string>{"Переезд с прежнего имени: настройки перенесены, библиотека не найдена"});
}

// The first run sets the flag, so the second copies neither the former key nor the folder despite
// both now existing.
TEST_F(LegacyMigrationTest, SecondRunDoesNothingEvenWithFormerDataPresent) {
    run();
    defaults.setPersistentDomain({{"llmModel", "old-model"}}, "com.tobex.quendril");
    makeFormerFolder();
    EXPECT_TRUE(run().empty());
    EXPECT_FALSE(defaults.object("llmModel"));
    EXPECT_FALSE(fs::exists(current()));
}

// The current path is a plain file, so the library copy fails. The error line carries no part of
// the data path, the summary still reports the settings, the flag is set, and the plain file is
// left unchanged.
TEST_F(LegacyMigrationTest, FailedLibraryCopyIsLoggedWithoutPathsAndStillSetsTheFlag) {
    defaults.setPersistentDomain({{"llmModel", "old-model"}}, "com.tobex.quendril");
    makeFormerFolder();
    writeFile(current(), "a plain file where the folder should be");

    const auto messages = run();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].rfind("Переезд: библиотеку перенести не удалось — ", 0), 0u) << messages[0];
    EXPECT_EQ(messages[0].find(data.path().string()), std::string::npos) << messages[0];
    EXPECT_EQ(messages[1], "Переезд с прежнего имени: настройки перенесены, библиотека не найдена");
    EXPECT_TRUE(defaults.boolValue("migratedFromQuendril"));
    EXPECT_EQ(readFile(current()), "a plain file where the folder should be");
}

// Entries are copied in sorted order, and the copy stops at the first failure. The entries that
// already went through stay, the failing entry's partial copy is removed, and later entries are
// not attempted.
TEST_F(LegacyMigrationTest, CopyFailureStopsAtThatEntryKeepsEarlierOnesAndRemovesTheHalfCopy) {
    makeFormerFolder();
    // A named pipe cannot be copied (not even by root); the file beside it is copied first.
    fs::create_directories(former() / "b-folder");
    writeFile(former() / "b-folder" / "a-file", "x");
    ASSERT_EQ(::mkfifo((former() / "b-folder" / "z-pipe").c_str(), 0600), 0);
    writeFile(former() / "c-after", "y");

    const auto messages = run();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Переезд: библиотеку перенести не удалось — b-folder: ", 0), 0u) << messages[0];
    EXPECT_EQ(messages[0].find(data.path().string()), std::string::npos) << messages[0];
    // "Transcripts" sorts before "b-folder" because uppercase letters come before lowercase ones
    // in byte order.
    EXPECT_TRUE(fs::exists(current() / "Transcripts" / "a.json"));  // "Transcripts" sorts before it
    // symlink_status is used so that no node at all, not even a link, may remain where the
    // half-copied folder was.
    EXPECT_FALSE(fs::exists(fs::symlink_status(current() / "b-folder")));
    EXPECT_FALSE(fs::exists(current() / "c-after"));
    EXPECT_TRUE(defaults.boolValue("migratedFromQuendril"));
}
