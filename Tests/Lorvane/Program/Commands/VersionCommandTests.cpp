/*
 * Checks that runVersion prints "Lorvane" followed by the version read from the lorvane-release
 * file beside the executable's bin folder, or "dev" when that file gives no version.
 */
#include "Lorvane/Program/Commands/VersionCommand.h"
#include "Support/TestEnvironment.h"

#include <cstdio>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

// Builds a throwaway installation with the given release text and runs runVersion into a memory
// stream. fclose comes before reading, because open_memstream sets text and length only on flush
// or close.
std::string versionLine(const std::string& release) {
    const testing::TemporaryFolder folder;
    testing::writeFile(folder / "lorvane" / "bin" / "lorvane", "");
    testing::writeFile(folder / "lorvane" / "lorvane-release", release);
    char* text = nullptr;
    size_t length = 0;
    std::FILE* output = open_memstream(&text, &length);
    EXPECT_EQ(runVersion(platform::MainBundle::forExecutable(folder / "lorvane" / "bin" / "lorvane"), output), 0);
    std::fclose(output);
    std::string line(text, length);
    std::free(text);
    return line;
}

TEST(VersionCommand, PrintsTheInstallationsShortVersionOrDev) {
    // The ID line is skipped. Only VERSION reaches the output.
    EXPECT_EQ(versionLine("ID=com.quarnesh.lorvane\nVERSION=2.7.1\n"), "Lorvane 2.7.1\n");
    EXPECT_EQ(versionLine("this is not a release file"), "Lorvane dev\n");
}

}  // namespace
}  // namespace lorvane
