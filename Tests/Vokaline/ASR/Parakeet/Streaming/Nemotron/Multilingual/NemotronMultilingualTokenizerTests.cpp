/*
 * Tests NemotronMultilingualTokenizer against a small vocabulary that SetUp writes into a
 * temporary folder. decode joins pieces into text, drops ids in the tag set, and reports the
 * language of the first tag that has a piece. rawToken looks up a piece by id. langTagTokenId maps
 * a language back to the lowest tag id whose piece carries it in brackets. The constructor lets
 * file and parse errors through unchanged.
 */
#include "Platform/Files/PosixError.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.h"

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::TemporaryFolder;
using lorvane::testing::writeFile;

namespace {

// Tags: 1 "<en>", 2 "<fr>", 3 "<>", 4 "de", 5 (no piece), 6 "<en>" again;
// 8 "<ja>" is a tag piece whose id is not in the tag set.
class NemotronMultilingualTokenizerTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(folder / "tokenizer.json",
                  R"({"1": "<en>", "2": "<fr>", "3": "<>", "4": "de", "6": "<en>", "8": "<ja>",)"
                  R"( "10": "▁hello", "11": "▁world", "12": "▁", "13": "\tx", "14": "s"})");
    }

    // The tag set lists 6 before 1 and includes 5, which has no piece. Lookups therefore must not
    // depend on the order of the set or assume that every tag has a piece.
    NemotronMultilingualTokenizer tokenizer() const { return {folder / "tokenizer.json", {6, 1, 2, 3, 4, 5}}; }

    TemporaryFolder folder;
};

TEST_F(NemotronMultilingualTokenizerTest, DecodeDropsTagsAndReportsTheFirstLanguage) {
    struct Case {
        const char* name;
        std::vector<int64_t> ids;
        std::string text;
        std::optional<std::string> language;
    };
    // A leading ▁ of a piece becomes a space and the result is trimmed. So {1, 10, 2, 11} drops
    // tags 1 and 2, joins "▁hello▁world" into "hello world", and takes "en" from tag 1 with its
    // brackets stripped.
    const std::vector<Case> cases = {
        {"words between tags", {1, 10, 2, 11}, "hello world", "en"},
        {"empty", {}, "", std::nullopt},
        {"tags only", {2, 1}, "", "fr"},
        {"a tag without a piece is skipped", {5, 2, 1}, "", "fr"},
        {"empty brackets give the empty language", {3, 10}, "hello", ""},
        {"a bare piece is the language", {4, 11}, "world", "de"},
        {"a tag piece outside the tag set is text", {8, 10}, "<ja> hello", std::nullopt},
        {"inner runs of spaces collapse, ends trimmed",
         {12, 10, 12, 12, 11, 12, 14, 12},
         "hello world s",
         std::nullopt},
        {"tabs are kept inside", {10, 13}, "hello\tx", std::nullopt},
        {"unknown ids contribute nothing", {99, 10}, "hello", std::nullopt},
    };
    const auto subject = tokenizer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(subject.decode(c.ids), (NemotronMultilingualDecoded{c.text, c.language}));
    }
}

TEST_F(NemotronMultilingualTokenizerTest, RawTokensAndLanguageTagLookup) {
    const auto subject = tokenizer();
    EXPECT_EQ(subject.rawToken(10), "▁hello");
    EXPECT_EQ(subject.rawToken(99), std::nullopt);

    EXPECT_EQ(subject.langTagTokenId("en"), 1);  // 1 and 6 both carry "<en>": the lowest id
    EXPECT_EQ(subject.langTagTokenId("fr"), 2);
    EXPECT_EQ(subject.langTagTokenId(""), 3);
    EXPECT_EQ(subject.langTagTokenId("EN"), std::nullopt);
    EXPECT_EQ(subject.langTagTokenId("de"), std::nullopt);  // its piece has no brackets
    EXPECT_EQ(subject.langTagTokenId("ja"), std::nullopt);  // in the vocabulary, not in the tag set
}

TEST_F(NemotronMultilingualTokenizerTest, PassesTheVocabularyErrorsThrough) {
    // A missing file surfaces as the platform's PosixError. A file that is not an object of string
    // pieces, such as an array or a number value, surfaces as TokenizerError.
    EXPECT_THROW(NemotronMultilingualTokenizer(folder / "missing.json", {}), platform::PosixError);
    writeFile(folder / "array.json", "[1, 2]");
    EXPECT_THROW(NemotronMultilingualTokenizer(folder / "array.json", {}), TokenizerError);
    writeFile(folder / "numbers.json", R"({"1": 5})");
    EXPECT_THROW(NemotronMultilingualTokenizer(folder / "numbers.json", {}), TokenizerError);
}

}  // namespace
