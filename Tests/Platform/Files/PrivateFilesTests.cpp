/*
 * Tests helpers for owner-only files and folders: an atomic write that renames a hidden temporary
 * sibling over the target, the sibling's naming scheme, a check that a descriptor is a regular
 * file with one link, owner-only directory creation, complete writes to a descriptor, and uniquely
 * named private folders drawn from a tag generator. Failures throw PosixError or filesystem_error,
 * and the checked cases leave no temporary file behind.
 */
#include "Platform/Files/PosixError.h"
#include "Platform/Files/PrivateFiles.h"
#include "Support/TestEnvironment.h"

#include <fcntl.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace platform;
using lorvane::testing::fileMode;
using lorvane::testing::readFile;
using lorvane::testing::TemporaryFolder;
using lorvane::testing::writeFile;
namespace fs = std::filesystem;

TEST(PrivateFiles, AtomicWriteReplacesTheFileWithAPrivateOneAndLeavesNoSibling) {
    TemporaryFolder folder;
    const fs::path target = folder / "state.json";
    writeFile(target, "old");
    ::chmod(target.c_str(), 0644);
    // The old file was 0644, and a result of 0600 shows that a new file replaced it.
    writeFileAtomically("new contents", target);
    EXPECT_EQ(readFile(target), "new contents");
    EXPECT_EQ(fileMode(target), 0600u);
    // Exactly one entry: the temporary sibling was renamed onto the target, not left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST(PrivateFiles, TemporarySiblingIsHiddenWithEightUpperCaseHexDigits) {
    const fs::path sibling = temporarySiblingPath("/data/Transcripts/x.json");
    EXPECT_EQ(sibling.parent_path(), fs::path("/data/Transcripts"));
    // The sibling sits in the target's own folder, so the final rename stays within one file
    // system.
    EXPECT_TRUE(std::regex_match(sibling.filename().string(), std::regex(R"(\.x\.json\.[0-9A-F]{8}\.tmp)"))) << sibling;
}

TEST(PrivateFiles, FailedRenameRemovesTheTemporaryFileAndKeepsTheTarget) {
    TemporaryFolder folder;
    const fs::path target = folder / "busy";
    fs::create_directories(target / "child");  // a non-empty folder cannot be renamed over
    // A non-empty folder can't be renamed over, and the count below shows the temporary file was
    // removed after the failure.
    EXPECT_THROW(writeFileAtomically("data", target), PosixError);
    EXPECT_TRUE(fs::is_directory(target / "child"));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST(PrivateFiles, UnopenableTemporaryFileFailsWithoutTouchingAnything) {
    TemporaryFolder folder;
    // The missing parent folder means the temporary file can't be opened, so the write throws.
    EXPECT_THROW(writeFileAtomically("data", folder / "missing-folder" / "x.json"), PosixError);
}

TEST(PrivateFiles, SingleLinkCheckRefusesHardLinksAndNonRegularFiles) {
    TemporaryFolder folder;
    const fs::path file = folder / "log";
    writeFile(file, "x");
    int descriptor = ::open(file.c_str(), O_RDONLY);
    // A file with one link passes.
    EXPECT_NO_THROW(validateSingleLinkRegularFileDescriptor(descriptor));
    // A second hard link raises the link count to two, so the same open descriptor now fails.
    fs::create_hard_link(file, folder / "second");
    try {
        validateSingleLinkRegularFileDescriptor(descriptor);
        FAIL();
    } catch (const PosixError& error) {
        EXPECT_EQ(error.code(), 31);
    }
    ::close(descriptor);

    // /dev/null is not a regular file and is refused with its own code.
    descriptor = ::open("/dev/null", O_WRONLY);
    try {
        validateSingleLinkRegularFileDescriptor(descriptor);
        FAIL();
    } catch (const PosixError& error) {
        EXPECT_EQ(error.code(), 79);
    }
    ::close(descriptor);
}

TEST(PrivateFiles, PrivateDirectoriesAreOwnerOnlyAndExistingOnesAreLeftAlone) {
    TemporaryFolder folder;
    const fs::path nested = folder / "a" / "b";
    createPrivateDirectories(nested);
    EXPECT_EQ(fileMode(folder / "a"), 0700u);
    EXPECT_EQ(fileMode(nested), 0700u);
    ::chmod(nested.c_str(), 0755);
    createPrivateDirectories(nested);
    // An existing folder keeps its mode; only folders this call creates get 0700.
    EXPECT_EQ(fileMode(nested), 0755u);
    writeFile(folder / "plain", "x");
    // A path through a plain file can't be created.
    EXPECT_THROW(createPrivateDirectories(folder / "plain" / "sub"), fs::filesystem_error);
}

TEST(PrivateFiles, WriteAllDataWritesEverythingAndFailsOnABadDescriptor) {
    TemporaryFolder folder;
    const fs::path file = folder / "out";
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT, 0600);
    // A 1 MiB buffer, so a single write call may not take it all and the helper has to keep
    // writing.
    const std::string big(1 << 20, 'z');
    writeAllData(big, descriptor);
    ::close(descriptor);
    EXPECT_EQ(fs::file_size(file), big.size());
    // -1 is never a valid descriptor.
    EXPECT_THROW(writeAllData("x", -1), PosixError);
}

TEST(PrivateFiles, UniquePrivateFoldersAreOwnerOnlyAndNeverReuseATakenName) {
    TemporaryFolder temporary;
    // The non-ASCII prefix is kept as given and followed by eight upper-case hex digits.
    const fs::path first = makeUniquePrivateFolder(temporary.path(), "Дропнутое-");
    EXPECT_TRUE(std::regex_match(first.filename().string(), std::regex("Дропнутое-[0-9A-F]{8}")));
    EXPECT_EQ(fileMode(first), 0700);

    // A taken name (a folder or a plain file) makes it draw another tag.
    fs::create_directory(temporary.path() / "send-AAAA");
    writeFile(temporary.path() / "send-BBBB", "x");
    const std::vector<std::string> tags = {"AAAA", "BBBB", "CCCC"};
    size_t drawn = 0;
    const auto next = [&] { return tags.at(drawn++); };
    // send-AAAA is a folder and send-BBBB a plain file, so both are taken and the third tag, CCCC,
    // is used after three draws.
    EXPECT_EQ(makeUniquePrivateFolder(temporary.path(), "send-", next), temporary.path() / "send-CCCC");
    EXPECT_EQ(drawn, 3u);

    // Always the same taken name: it gives up instead of looping.
    EXPECT_THROW(makeUniquePrivateFolder(temporary.path(), "send-", [] { return std::string("AAAA"); }),
                 fs::filesystem_error);
    // A parent that is a plain file or missing.
    EXPECT_THROW(makeUniquePrivateFolder(temporary.path() / "send-BBBB", "x-"), fs::filesystem_error);
    EXPECT_THROW(makeUniquePrivateFolder(temporary.path() / "missing", "x-"), fs::filesystem_error);
}
