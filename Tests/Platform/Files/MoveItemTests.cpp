/*
 * Tests moveItem, which moves a folder tree to a new path and takes an optional rename callback.
 * When the rename reports a cross-device error, the move goes through a hidden sibling of the
 * destination, and the tests check that the contents arrive, the source is gone and no sibling
 * remains. An existing destination or a missing source throws filesystem_error and leaves the
 * source whole.
 */
#include "Platform/Files/MoveItem.h"
#include "Support/TestEnvironment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using lorvane::testing::readFile;
using lorvane::testing::TemporaryFolder;
using lorvane::testing::writeFile;

namespace {

// A small compiled-model-like tree: files at two depths.
void makeBundle(const fs::path& folder) {
    fs::create_directories(folder / "functions");
    writeFile(folder / "coremldata.bin", "LVMC\x01");
    writeFile(folder / "functions" / "prefill.onnx", std::string(100000, 'p'));
}

void expectBundle(const fs::path& folder) {
    EXPECT_EQ(readFile(folder / "coremldata.bin"), "LVMC\x01");
    EXPECT_EQ(readFile(folder / "functions" / "prefill.onnx"), std::string(100000, 'p'));
}

// Counts only direct entries, so it can show that nothing besides the destination remains.
size_t entryCount(const fs::path& folder) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

}  // namespace

TEST(MoveItem, MovesAFolderAcrossFileSystemsThroughAHiddenSibling) {
    TemporaryFolder folder;
    // Another file system when the machine has /dev/shm on one of its own;
    // else the same folder with the rename failing as across file systems.
    struct stat memory {
    }, disk{};
    // /dev/shm is used only if it exists, is writable and sits on a different device from the
    // temporary folder.
    const bool memoryFileSystem = ::stat("/dev/shm", &memory) == 0 && ::stat(folder.path().c_str(), &disk) == 0 &&
                                  memory.st_dev != disk.st_dev && ::access("/dev/shm", W_OK) == 0;
    // The process id keeps this name apart from runs going on at the same time.
    const fs::path source = memoryFileSystem ? fs::path("/dev/shm") / ("lorvane-bundle-" + std::to_string(::getpid()))
                                             : folder / "source.mlmodelc";
    makeBundle(source);
    int renames = 0;
    std::vector<fs::path> renamedOnto;
    platform::moveItem(source, folder / "Model.mlmodelc",
                       [&](const fs::path& from, const fs::path& to, std::error_code& error) {
                           ++renames;
                           if (memoryFileSystem)
                               fs::rename(from, to, error);
                           else
                               error = std::make_error_code(std::errc::cross_device_link);
                       });
    // The callback is tried exactly once; the fallback does not retry through it.
    EXPECT_EQ(renames, 1);
    expectBundle(folder / "Model.mlmodelc");
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(entryCount(folder.path()), 1u) << "no hidden sibling is left";
}

TEST(MoveItem, RefusesAnExistingDestinationAndAMissingSource) {
    TemporaryFolder folder;
    makeBundle(folder / "a");
    fs::create_directory(folder / "empty");
    writeFile(folder / "file", "f");
    // Neither an empty folder nor a plain file may be replaced, and the source must stay whole
    // after each refusal.
    for (const char* destination : {"empty", "file"}) {
        EXPECT_THROW(platform::moveItem(folder / "a", folder / destination), fs::filesystem_error) << destination;
        expectBundle(folder / "a");
    }
    EXPECT_THROW(platform::moveItem(folder / "missing", folder / "b"), fs::filesystem_error);
    platform::moveItem(folder / "a", folder / "b");
    expectBundle(folder / "b");
    EXPECT_FALSE(fs::exists(folder / "a"));
}
