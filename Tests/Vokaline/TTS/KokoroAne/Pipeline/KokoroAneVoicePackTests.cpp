/*
 * Checks the Kokoro voice pack: a file of 130560 little-endian fp32 values, read as 510 rows of
 * 256, is loaded and then sliced by phoneme count into a 128-value timbre half and a 128-value
 * style half. Files are written by packBytes from counting values, so every element equals its
 * index and a slice can be checked by its first and last value. Wrong element counts, trailing
 * bytes, missing files and paths that are not regular files are each passed through load to see
 * which error kind and text come out.
 */
#include "Platform/Files/PosixError.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/TTS/KokoroAne/KokoroAneError.h"
#include "Vokaline/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.h"
#include "Vokaline/Support/TestHelpers.h"

#include <cstring>
#include <fcntl.h>
#include <numeric>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::TemporaryFolder;
using lorvane::testing::writeFile;
using lorvane::testing::makeSparseFile;

namespace {

std::vector<float> countingValues(size_t count) {
    std::vector<float> values(count);
    std::iota(values.begin(), values.end(), 0.0f);
    return values;
}

// Little-endian bytes of the values, then `extra` zero bytes.
std::string packBytes(const std::vector<float>& values, size_t extra = 0) {
    // The length is four bytes per value plus the padding, so extra=1 gives a size that is not a
    // multiple of four.
    std::string bytes(values.size() * 4 + extra, '\0');
    for (size_t i = 0; i < values.size(); ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, &values[i], 4);
        // Each float's bits are written low byte first, so the file is little-endian whatever the
        // host byte order is.
        for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<char>((bits >> (8 * b)) & 0xff);
    }
    return bytes;
}

// Returns the message of an invalidVoicePack error, or "no error" when the call returns normally,
// so a missing throw shows up as a mismatched string; any other exception type leaves the test.
std::string invalidReason(const std::function<void()>& load) {
    try {
        load();
    } catch (const KokoroAneError& error) {
        EXPECT_EQ(error.kind(), KokoroAneError::Kind::invalidVoicePack);
        return error.what();
    }
    return "no error";
}

}  // namespace

TEST(KokoroAneVoicePack, LoadsLittleEndianRowsAndSlicesByPhonemeCount) {
    TemporaryFolder folder;
    writeFile(folder / "af_heart.bin", packBytes(countingValues(130560)));
    const KokoroAneVoicePack pack = KokoroAneVoicePack::load(folder / "af_heart.bin");
    ASSERT_EQ(pack.storage().size(), 130560u);
    EXPECT_EQ(pack.storage()[130559], 130559.0f);

    // The row is the count minus one, held to 0..509: counts 0, 1 and -5 give row 0, 2 gives row
    // 1, and 600 gives the last row, 509.
    const std::vector<std::pair<long long, size_t>> rows = {{0, 0},     {1, 0},     {2, 1},    {-5, 0},
                                                            {300, 299}, {510, 509}, {600, 509}};
    for (const auto& [count, row] : rows) {
        const KokoroAneVoiceStyle style = pack.slice(count);
        ASSERT_EQ(style.styleS.size(), 128u);
        ASSERT_EQ(style.styleTimbre.size(), 128u);
        // Row r starts at element r*256; for example count 300 gives row 299, with timbre from
        // 76544 to 76671 and style from 76672 to 76799.
        EXPECT_EQ(style.styleTimbre.front(), static_cast<float>(row * 256)) << count;
        EXPECT_EQ(style.styleTimbre.back(), static_cast<float>(row * 256 + 127)) << count;
        EXPECT_EQ(style.styleS.front(), static_cast<float>(row * 256 + 128)) << count;
        EXPECT_EQ(style.styleS.back(), static_cast<float>(row * 256 + 255)) << count;
    }
}

TEST(KokoroAneVoicePack, WrongSizesAreFoundFromTheFileSize) {
    TemporaryFolder folder;
    writeFile(folder / "long.bin", packBytes(countingValues(130561)));
    EXPECT_EQ(invalidReason([&] { KokoroAneVoicePack::load(folder / "long.bin"); }),
              "KokoroAne voice pack is invalid: expected 130560 fp32 elements, got 130561");
    // 130560 * 4 + 1 = 522241 bytes, one more than a whole number of floats.
    writeFile(folder / "odd.bin", packBytes(countingValues(130560), 1));
    EXPECT_EQ(invalidReason([&] { KokoroAneVoicePack::load(folder / "odd.bin"); }),
              "KokoroAne voice pack is invalid: file size 522241 is not a multiple of sizeof(Float)=4");
    // Several gigabytes that were never written: refused at once, without a read.
    makeSparseFile(folder / "huge.bin", 6LL * 1024 * 1024 * 1024);
    // 6 GiB / 4 = 1610612736 elements, so the size check rejects it before any data matters.
    EXPECT_EQ(invalidReason([&] { KokoroAneVoicePack::load(folder / "huge.bin"); }),
              "KokoroAne voice pack is invalid: expected 130560 fp32 elements, got 1610612736");
    // The constructor from a float vector makes the same count check as load.
    EXPECT_EQ(invalidReason([&] { KokoroAneVoicePack(countingValues(130559)); }),
              "KokoroAne voice pack is invalid: expected 130560 fp32 elements, got 130559");
}

TEST(KokoroAneVoicePack, MissingFilesFoldersAndPipes) {
    TemporaryFolder folder;
    try {
        KokoroAneVoicePack::load(folder / "none.bin");
        FAIL();
    } catch (const KokoroAneError& error) {
        EXPECT_EQ(error.kind(), KokoroAneError::Kind::voicePackMissing);
        EXPECT_EQ(error.what(), "KokoroAne voice pack not found at " + (folder / "none.bin").string() + ".");
    }
    std::filesystem::create_directory(folder / "folder.bin");
    // A FIFO and a directory are refused with platform error codes rather than with a KokoroAne
    // error.
    ASSERT_EQ(::mkfifo((folder / "pipe.bin").c_str(), 0600), 0);
    const std::vector<std::pair<std::string, int>> cases = {{"folder.bin", EISDIR},
                                                            {"pipe.bin", platform::PosixError::inappropriateFileType}};
    for (const auto& [name, code] : cases) {
        try {
            KokoroAneVoicePack::load(folder / name);
            ADD_FAILURE() << name;
        } catch (const platform::PosixError& error) {
            EXPECT_EQ(error.code(), code) << name;
        }
    }
}
