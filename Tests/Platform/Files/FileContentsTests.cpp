/*
 * Checks that readFileContents returns every byte of empty, one-byte and large files and reads a
 * procfs file to its end. Failures must throw PosixError carrying the system error number for a
 * missing path, a symlink loop, a directory, a FIFO and a device file.
 */
#include "Platform/Files/FileContents.h"
#include "Platform/Files/PosixError.h"
#include "Support/TestEnvironment.h"

#include <cerrno>
#include <sys/stat.h>

#include <gtest/gtest.h>

using lorvane::testing::TemporaryFolder;
using lorvane::testing::writeFile;
namespace fs = std::filesystem;

TEST(FileContents, ReadsEveryByteAndFailsWithTheSystemErrorNumber) {
    TemporaryFolder folder;
    std::string large(200'000, '\0');
    // i * 7 with an odd factor reaches every byte value, zero included, so embedded NUL bytes must
    // survive the read.
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7);
    for (const std::string& contents : {std::string(), std::string("x"), large}) {
        writeFile(folder / "file", contents);
        EXPECT_EQ(platform::readFileContents(folder / "file"), contents);
    }
    // A file without a known size (procfs) is read to its end too.
    EXPECT_FALSE(platform::readFileContents("/proc/self/status").empty());

    // A link that points to itself, so following it fails with ELOOP.
    fs::create_symlink("loop", folder / "loop");
    // The FIFO must be refused without blocking, as the inappropriate-file-type code below
    // expects.
    ASSERT_EQ(::mkfifo((folder / "pipe.json").c_str(), 0600), 0);  // would block an ordinary open
    for (const auto& [path, code] :
         std::vector<std::pair<fs::path, int>>{{folder / "absent", ENOENT},
                                               {folder / "loop", ELOOP},
                                               {folder.path(), EISDIR},
                                               {folder / "pipe.json", platform::PosixError::inappropriateFileType},
                                               {"/dev/null", 79}}) {
        try {
            platform::readFileContents(path);
            ADD_FAILURE() << path;
        } catch (const platform::PosixError& error) {
            EXPECT_EQ(error.code(), code) << path;
        }
    }
}
