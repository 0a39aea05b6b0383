/*
 * Checks MandarinPinyinDict. parseSingles reads records of a little-endian code point and a
 * counted list of length-prefixed readings. parsePhrases reads records of a two-byte text length,
 * the text, and such a list. The dictionary built from both answers lookups by code point and by
 * phrase text. Each kind of truncation or bad UTF-8 raises a LoadError naming its part, while load
 * passes file errors on as PosixError and refuses an oversized file by its size.
 */
#include "Platform/Files/PosixError.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinFixtureFiles.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::TemporaryFolder;
using lorvane::testing::writeFile;
using Readings = MandarinPinyinDict::Readings;
using namespace lorvane::testing::mandarin;

namespace {

// Runs a parse that is expected to fail and checks that the message wraps the payload as "Mandarin
// G2P dict <payload> is truncated". It returns the payload, or "no error" if nothing was thrown.
std::string payloadOf(const std::function<void()>& parse) {
    try {
        parse();
    } catch (const MandarinPinyinDict::LoadError& error) {
        EXPECT_EQ(error.what(), "Mandarin G2P dict " + error.payload() + " is truncated");
        return error.payload();
    }
    return "no error";
}

}  // namespace

TEST(MandarinPinyinDict, ReadsSinglesAndPhrasesAsStored) {
    const std::string singles = single(0x4F60, {"n\u01D0"}) + single(0x884C, {"x\u00EDng", "h\u00E1ng"}) +
                                single(0x4E00, {}) + single(0xD800, {"a"}) + single(0x4F60, {"n\u00EC"});
    const std::string decomposedThree = "e\u0301e\u0301e\u0301";
    const std::string phrases = phrase("你好", {"n\u01D0", "h\u01CEo"}) + phrase(decomposedThree, {"a", "b", "c"}) +
                                phrase("北京", {"b\u011Bi", "j\u012Bng"}) + phrase("北京", {"b\u011Bi", "jing"});
    const MandarinPinyinDict dict(MandarinPinyinDict::parsePhrases(phrases), MandarinPinyinDict::parseSingles(singles));

    EXPECT_EQ(dict.singles().at(0x884C), (Readings{"x\u00EDng", "h\u00E1ng"}));
    EXPECT_EQ(dict.singles().at(0x4F60), Readings{"n\u00EC"});  // the later record wins
    EXPECT_EQ(dict.singles().at(0x4E00), Readings{});
    EXPECT_EQ(dict.singles().at(0xD800), Readings{"a"});  // code points are not checked
    // 北京 is stored twice, and the second record's plain "jing" replaces the first.
    EXPECT_EQ(*dict.phrase("北京"), (Readings{"b\u011Bi", "jing"}));
    EXPECT_EQ(*dict.phrase("\u00E9\u00E9\u00E9"), (Readings{"a", "b", "c"}));  // either Unicode form
    EXPECT_EQ(dict.phrase("北"), nullptr);
    EXPECT_EQ(dict.maxPhraseCharCount(), 3);  // three accented letters, not six scalars

    const MandarinPinyinDict four(
        MandarinPinyinDict::parsePhrases(phrase("天安门前", {"a", "b", "c", "d"}) + phrase("你好", {"a", "b"})), {});
    EXPECT_EQ(four.maxPhraseCharCount(), 4);
    const MandarinPinyinDict none(MandarinPinyinDict::parsePhrases(""), MandarinPinyinDict::parseSingles(""));
    EXPECT_TRUE(none.singles().empty());
    EXPECT_TRUE(none.phrases().empty());
    // With no phrases at all, the longest phrase length still reads 1, not 0.
    EXPECT_EQ(none.maxPhraseCharCount(), 1);
}

TEST(MandarinPinyinDict, EachTruncationNamesItsPart) {
    const std::string ni = "你";
    // The second case is a whole record followed by a bare code point. The third promises two
    // readings but holds one, and the fourth gives a length of 10 with only 9 bytes after it.
    const std::vector<std::pair<std::string, std::string>> singles = {
        {u32(0x4F60), "singles"},
        {single(0x4F60, {"x"}) + u32(0x4F60), "singles"},
        {u32(0x4F60) + "\x02\x01"
                       "a",
         "singles pinyin"},
        {u32(0x4F60) + "\x01\x0A" + std::string(9, 'a'), "singles pinyin payload"},
        {u32(0x4F60) + "\x01\x02\xC3\x28", "singles pinyin utf8"},
    };
    for (const auto& [bytes, payload] : singles)
        EXPECT_EQ(payloadOf([&] { MandarinPinyinDict::parseSingles(bytes); }), payload);
    // "\x02\x00" is a text length of 2. In the utf8 case those two bytes are 0xC3 followed by
    // 0x28, which is not a UTF-8 continuation byte, and a zero reading count comes after them.
    const std::vector<std::pair<std::string, std::string>> phrases = {
        {std::string("\x01\x00", 2), "phrases"},
        {std::string("\x03\x00", 2) + ni, "phrases payload"},  // ends right after its text
        {std::string("\x02\x00\xC3\x28\x00", 5), "phrases utf8"},
        {std::string("\x03\x00", 2) + ni +
             "\x02\x01"
             "a",
         "phrases pinyin"},
        {std::string("\x03\x00", 2) + ni +
             "\x01\x05"
             "ab",
         "phrases pinyin payload"},
        {std::string("\x03\x00", 2) + ni + "\x01\x02\xC3\x28", "phrases pinyin utf8"},
    };
    for (const auto& [bytes, payload] : phrases)
        EXPECT_EQ(payloadOf([&] { MandarinPinyinDict::parsePhrases(bytes); }), payload);
}

TEST(MandarinPinyinDict, LoadingPassesFileErrorsOnAndChecksSizesFirst) {
    const TemporaryFolder folder;
    const auto singles = folder.path() / "pinyin_single.bin";
    const auto phrases = folder.path() / "pinyin_phrases.bin";
    writeFile(singles, single(0x4F60, {"n\u01D0"}));
    writeFile(phrases, phrase("你好", {"n\u01D0", "h\u01CEo"}));
    EXPECT_EQ(MandarinPinyinDict::load(singles, phrases).phrases().size(), 1u);

    // A missing phrases file, or a directory passed as the singles path, fails as a PosixError,
    // not as a LoadError.
    EXPECT_THROW(MandarinPinyinDict::load(singles, folder.path() / "missing.bin"), platform::PosixError);
    EXPECT_THROW(MandarinPinyinDict::load(folder.path(), phrases), platform::PosixError);
    // Five bytes are kept: the two length bytes and three of the six text bytes, so parsing stops
    // inside the text.
    writeFile(phrases, phrase("你好", {"n\u01D0"}).substr(0, 5));
    EXPECT_THROW(MandarinPinyinDict::load(singles, phrases), MandarinPinyinDict::LoadError);

    // A sparse file above the read limit is refused by its size.
    const auto huge = folder.path() / "huge.bin";
    { std::ofstream(huge) << ""; }
    // resize_file makes a 300 MiB file with nothing written into it, and load must reject it with
    // EFBIG from its size alone.
    std::filesystem::resize_file(huge, 300ull * 1024 * 1024);
    try {
        MandarinPinyinDict::load(huge, phrases);
        ADD_FAILURE() << "a file above the limit was read";
    } catch (const platform::PosixError& error) {
        EXPECT_EQ(error.code(), EFBIG);
    }
}
