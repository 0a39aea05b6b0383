/*
 * Checks KokoroAneVocab, which turns phoneme text into model ids and is loaded from a JSON file. A
 * small in-memory map drives the encoding cases. Temporary files drive the loading cases, where
 * only one-character members with 32-bit integer values survive. Each kind of bad file must
 * surface as its own error type.
 */
#include "Platform/Files/PosixError.h"
#include "Platform/JSON/DecodingError.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/TTS/KokoroAne/Assets/KokoroAneVocab.h"
#include "Vokaline/TTS/KokoroAne/KokoroAneError.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::TemporaryFolder;
using lorvane::testing::writeFile;
using Int32Ids = std::vector<std::int32_t>;

namespace {

KokoroAneVocab smallVocab() {
    return KokoroAneVocab(TextMap<std::int32_t>{{"a", 43}, {"ə", 83}, {"ˈ", 156}, {" ", 16}, {"é", 7}});
}

}  // namespace

TEST(KokoroAneVocab, EncodesKnownCharactersBetweenBoundaryTokens) {
    const KokoroAneVocab vocab = smallVocab();
    // Every result is framed by id 0 at both ends, so empty or wholly unknown text still yields
    // {0, 0}.
    const std::vector<std::pair<std::string, Int32Ids>> cases = {
        {"", {0, 0}},
        {"ˈaə", {0, 156, 43, 83, 0}},
        {"a?b ə", {0, 43, 16, 83, 0}},  // unknown characters dropped, no placeholder
        {"xyz", {0, 0}},
        {"e\u0301", {0, 7, 0}},  // decomposed spelling finds the precomposed entry
        {"a\u0301", {0, 0}},     // a letter with a mark is one character, not "a" and a mark
    };
    for (const auto& [text, ids] : cases) EXPECT_EQ(vocab.encode(text), ids) << text;

    // 510 characters plus the two boundary ids give 512 ids, the largest accepted output.
    EXPECT_EQ(vocab.encode(std::string(510, 'a')).size(), 512u);
    std::string decomposed;
    for (int i = 0; i < 510; ++i) decomposed += "e\u0301";  // 1020 scalars, 510 characters
    EXPECT_EQ(vocab.encode(decomposed).size(), 512u);
    // The 511-character text must throw, and the error must carry the kind, the count 511 and the
    // 510 maximum.
    try {
        vocab.encode(std::string(511, 'a'));
        FAIL() << "511 characters accepted";
    } catch (const KokoroAneError& error) {
        EXPECT_EQ(error.kind(), KokoroAneError::Kind::phonemeSequenceTooLong);
        EXPECT_EQ(error.count(), 511);
        EXPECT_STREQ(error.what(), "KokoroAne phoneme sequence has 511 characters (max 510).");
    }
}

TEST(KokoroAneVocab, LoadsOneCharacterMembersWithIntegerIds) {
    TemporaryFolder folder;
    const auto file = folder / "vocab.json";
    // Members to be dropped: "ab", "" and "big" are not one character; "4", 5.5, 3.0, true and
    // null are not integers; 4294967296 and 2147483648 lie outside the signed 32-bit range, while
    // -2147483648 is its minimum and stays.
    writeFile(file, R"({"a": 1, "ab": 2, "": 3, "b": "4", "c": 5.5, "d": 3.0, "t": true, "big": 1,
                        "f": 4294967296, "g": -2147483648, "h": 2147483648, "ˈ": 156,
                        "e\u0301": 9, "é": 10, "\u00e8": 11, "e\u0300": 12, "k": null})");
    const KokoroAneVocab vocab = KokoroAneVocab::load(file);
    const TextMap<std::int32_t> expected = {{"a", 1}, {"g", INT32_MIN}, {"ˈ", 156}, {"é", 10}, {"è", 11}};
    EXPECT_EQ(vocab.map(), expected);
    // Both spellings of a character meet in one entry; the later member in the parsed order wins.
    EXPECT_EQ(vocab.encode("e\u0301\u00e9"), (Int32Ids{0, 10, 10, 0}));
}

// A missing file and a non-object top level become KokoroAneError kinds, but a syntax error and OS
// failures escape as DecodingError and PosixError.
TEST(KokoroAneVocab, BadFilesFailWithTheirOwnErrors) {
    TemporaryFolder folder;
    const auto missing = folder / "missing.json";
    try {
        KokoroAneVocab::load(missing);
        FAIL();
    } catch (const KokoroAneError& error) {
        EXPECT_EQ(error.kind(), KokoroAneError::Kind::vocabMissing);
        EXPECT_EQ(error.what(), "KokoroAne vocab.json not found at " + missing.string() + ".");
    }

    const auto array = folder / "array.json";
    writeFile(array, "[1, 2]");
    try {
        KokoroAneVocab::load(array);
        FAIL();
    } catch (const KokoroAneError& error) {
        EXPECT_EQ(error.kind(), KokoroAneError::Kind::vocabParseFailed);
        EXPECT_EQ(error.what(),
                  "KokoroAne vocab.json at " + array.string() + " is malformed: expected top-level JSON object");
    }

    const auto notJson = folder / "text.json";
    writeFile(notJson, "{\"a\": 1,");
    EXPECT_THROW(KokoroAneVocab::load(notJson), platform::DecodingError);

    std::filesystem::create_directory(folder / "folder.json");
    try {
        KokoroAneVocab::load(folder / "folder.json");
        FAIL();
    } catch (const platform::PosixError& error) {
        EXPECT_EQ(error.code(), EISDIR);
    }

    // A sparse file over the read limit is refused by its size, before any read.
    const auto huge = folder / "huge.json";
    const int descriptor = ::open(huge.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(descriptor, 0);
    // ftruncate extends the empty file to 300 MiB without writing data, so its size alone must
    // trigger EFBIG.
    ASSERT_EQ(::ftruncate(descriptor, 300LL * 1024 * 1024), 0);
    ::close(descriptor);
    try {
        KokoroAneVocab::load(huge);
        FAIL();
    } catch (const platform::PosixError& error) {
        EXPECT_EQ(error.code(), EFBIG);
    }
}
