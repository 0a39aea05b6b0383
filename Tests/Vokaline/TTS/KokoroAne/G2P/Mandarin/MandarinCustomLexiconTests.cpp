/*
 * Tests MandarinCustomLexicon, which maps Chinese words to pinyin syllables or to literal
 * "@"-marked Bopomofo tokens. Entries come from text lines, from a word-to-token map or from a
 * file checked for UTF-8. Failures surface as inputProcessingFailed errors naming the line or
 * word. Lookup finds the longest entry that starts at a character position, bounded by
 * maxKeyCharCount, and is checked over random text against a reference search that tries every
 * length in Unicode form C.
 */
#include "Platform/Files/PosixError.h"
#include "Platform/UnicodeText.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.h"
#include "Vokaline/TTS/KokoroAne/KokoroAneError.h"

#include <map>
#include <random>

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::TemporaryFolder;
using lorvane::testing::writeFile;
using Lexicon = MandarinCustomLexicon;
using Syllable = MandarinPinyinNormalizer::Syllable;
using LexiconTokens = std::vector<Lexicon::Token>;

namespace {

// Returns the message of the expected KokoroAneError, or "no error" when nothing is thrown; other
// exception types escape to the test.
std::string parseFailure(const std::function<void()>& build) {
    try {
        build();
    } catch (const KokoroAneError& error) {
        EXPECT_EQ(error.kind(), KokoroAneError::Kind::inputProcessingFailed);
        return error.what();
    }
    return "no error";
}

const std::string prefix = "KokoroAne input processing failed: MandarinCustomLexicon: ";

}  // namespace

TEST(MandarinCustomLexicon, ParsesPinyinAndBopomofoTokens) {
    // Comments, blank lines and surrounding whitespace are skipped, and a tab separates like a
    // space. Pinyin is lower-cased ("ZHANG3" gives zhang), and an "@" token keeps its Bopomofo
    // text without the "@".
    const std::string text = "# a comment\n\n  行长 hang2  ZHANG3 \n银行\tyin2 @ㄏㄤ2\n";
    const Lexicon lexicon = Lexicon::parse(text);
    EXPECT_EQ(lexicon.count(), 2u);
    EXPECT_EQ(lexicon.entries().at("行长"), (LexiconTokens{Syllable{"hang", 2, false}, Syllable{"zhang", 3, false}}));
    EXPECT_EQ(lexicon.entries().at("银行"), (LexiconTokens{Syllable{"yin", 2, false}, Lexicon::Bopomofo{"ㄏㄤ2"}}));
    EXPECT_EQ(lexicon.maxKeyCharCount(), 2);
    EXPECT_EQ(Lexicon::parse("# a comment\n\n  行长 hang2  ZHANG3 \r\n银行\tyin2 @ㄏㄤ2\r\n"), lexicon);

    // A "#" directly before a word comments out the whole line, so both texts hold nothing and the
    // longest key counts 0 characters.
    for (const std::string empty : {"", "# only\n\n   \n#行 hang2"}) {
        EXPECT_TRUE(Lexicon::parse(empty).isEmpty());
        EXPECT_EQ(Lexicon::parse(empty).maxKeyCharCount(), 0);
    }
}

TEST(MandarinCustomLexicon, EachBadLineOrTokenIsNamed) {
    // Line numbers count from 1 and include blank lines. A missing tone digit, a tone outside 1 to
    // 5 and a base the Bopomofo map refuses are each reported with the token named.
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"北 bei3\n\n  行长  \n", "line 3 has no tokens: '行长'"},
        {"北 bei3\n南 nan2\n北 bei4\n", "duplicate word '北' on line 3"},
        {"北 @", "'北' has a bare '@' token"},
        {"北 @a", "'北' bopomofo token contains char 'a' that is not in the v1.1-zh vocab"},
        {"北 zi", "'北' has invalid pinyin token 'zi' (expected base+tone-digit, e.g. 'zi4')"},
        {"北 zi6", "'北' has invalid pinyin token 'zi6' (expected base+tone-digit, e.g. 'zi4')"},
        {"北 zi0", "'北' has invalid pinyin token 'zi0' (expected base+tone-digit, e.g. 'zi4')"},
        {"北 huar1", "'北' token 'huar1' parsed but MandarinBopomofoMap can't encode it"},
        // Line problems come before any token problem, whatever their order in the file.
        {"北 zi6\n南\n", "line 2 has no tokens: '南'"},
        {"北 zi6\n南 @a\n", "'北' has invalid pinyin token 'zi6' (expected base+tone-digit, e.g. 'zi4')"},
    };
    for (const auto& [text, message] : texts)
        EXPECT_EQ(parseFailure([&] { Lexicon::parse(text); }), prefix + message) << text;
    EXPECT_NO_THROW(Lexicon::parse("北 zi4 ZI4 @ㄅㄟ3 @ㄓ中1 @ㄦ5,"));

    using Map = std::map<std::string, std::vector<std::string>>;
    // The map constructor adds its own checks for an empty word, an empty token list and an empty
    // token.
    const std::vector<std::pair<Map, std::string>> maps = {
        {{{"", {"bei3"}}}, "empty word"},
        {{{"北", {}}}, "'北' has no tokens"},
        {{{"北", {"bei3", ""}}}, "'北' has an empty token"},
        // Words are checked in code-point order: 京 (U+4EAC) before 北 (U+5317).
        {{{"北", {"zi6"}}, {"京", {"@a"}}}, "'京' bopomofo token contains char 'a' that is not in the v1.1-zh vocab"},
    };
    for (const auto& [map, message] : maps) EXPECT_EQ(parseFailure([&] { (void)Lexicon(map); }), prefix + message);
}

TEST(MandarinCustomLexicon, LoadingChecksTheFileIsText) {
    const TemporaryFolder folder;
    const auto file = folder.path() / "lexicon.txt";
    writeFile(file, "北京 bei3 jing1\n");
    EXPECT_EQ(Lexicon::load(file).count(), 1u);
    writeFile(file, "北京 bei3 \xC3\x28\n");
    // Invalid UTF-8 is reported with the file path, while a missing file raises PosixError rather
    // than KokoroAneError.
    EXPECT_EQ(parseFailure([&] { Lexicon::load(file); }), prefix + "file is not valid UTF-8 at " + file.string());
    EXPECT_THROW(Lexicon::load(folder.path() / "missing.txt"), platform::PosixError);
}

TEST(MandarinCustomLexicon, TheLongestWordAtAPositionWins) {
    const Lexicon lexicon = Lexicon::parse("北 bei3\n北京 bei3 jing1\n京 @ㄐㄧㄥ1\n");
    const std::string text = "去北京北方";
    const auto characters = platform::splitIntoCharacters(text);
    const auto at = [&](std::size_t start) {
        const auto match = lexicon.longestMatch(characters, start);
        return match ? static_cast<int>(match->length) : 0;
    };
    // In "去北京北方": position 0 has no entry, 1 prefers "北京" over "北", 2 and 3 match single
    // characters, and 5, one past the end, matches nothing.
    EXPECT_EQ(at(0), 0);
    EXPECT_EQ(at(1), 2);
    EXPECT_EQ(at(2), 1);
    EXPECT_EQ(at(3), 1);
    EXPECT_EQ(at(5), 0);
    EXPECT_FALSE(Lexicon::empty().longestMatch(characters, 1));

    const Lexicon other = Lexicon::parse("北 bei4\n天安门 tian1 an1 men2\n");
    // The argument's entries win on shared words, so "北" becomes bei4. Three plus two entries
    // minus the shared one give 4, and "天安门" raises the longest key to 3.
    const Lexicon merged = lexicon.merged(other);
    EXPECT_EQ(merged.count(), 4u);
    EXPECT_EQ(merged.entries().at("北"), (LexiconTokens{Syllable{"bei", 4, false}}));
    EXPECT_EQ(merged.maxKeyCharCount(), 3);
}

// The plain reading of a longest match: every length from the longest down, the
// candidate joined and put in form C, looked up.
std::optional<Lexicon::Match> referenceMatch(const Lexicon& lexicon, std::span<const std::string_view> characters,
                                             std::size_t start) {
    // The cap is the smaller of the characters left and the longest key; at the end of the text it
    // is 0 and the loop never runs.
    const std::size_t limit = std::min(characters.size() - start, static_cast<std::size_t>(lexicon.maxKeyCharCount()));
    for (std::size_t length = limit; length >= 1; --length) {
        std::string candidate;
        for (std::size_t k = start; k < start + length; ++k) candidate += characters[k];
        const auto found = lexicon.entries().find(platform::normalizedNFC(candidate));
        // The match points into the lexicon's own map, so the test compares token addresses, not
        // only contents.
        if (found != lexicon.entries().end()) return Lexicon::Match{length, &found->second};
    }
    return std::nullopt;
}

TEST(MandarinCustomLexicon, LongestMatchesAgreeWithLookingUpEveryCandidateInFormC) {
    // Characters whose form C differs from their bytes (decomposed marks and jamo, a compatibility
    // ideograph, a bad byte) among plain Han and Latin ones.
    const std::vector<std::string> alphabet = {
        "北", "京", "天", "a", "e\u0301", "\u00E9", "\uF900", "\u8C48", "\xFF", "\u1100\u1161", "\uAC00", "。"};
    // A fixed seed gives the same texts and entries on every run.
    std::mt19937 random(7);
    const auto randomText = [&](std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += alphabet[random() % alphabet.size()];
        return text;
    };
    std::map<std::string, std::vector<std::string>> entries;
    // Repeated random keys overwrite one another, so fewer than 400 short entries may result; the
    // single 100-character key makes maxKeyCharCount large.
    for (int i = 0; i < 400; ++i) entries[randomText(1 + random() % 5)] = {"ma1"};
    entries[randomText(100)] = {"ma1"};
    const Lexicon lexicon(entries);
    ASSERT_GE(lexicon.maxKeyCharCount(), 90);

    std::string text = randomText(6'000);
    // The longest key is inserted mid-text so that at least one very long match exists, which the
    // 90-character check below requires.
    text.insert(text.size() / 2, [&] {
        std::string longest;
        for (const auto& [word, tokens] : lexicon.entries())
            if (platform::characterCount(word) > platform::characterCount(longest)) longest = word;
        return longest;
    }());
    const auto characters = platform::splitIntoCharacters(text);
    std::size_t hits = 0;
    std::size_t longestHit = 0;
    // Every start position is compared, including those inside earlier matches.
    for (std::size_t start = 0; start < characters.size(); ++start) {
        const auto expected = referenceMatch(lexicon, characters, start);
        const auto actual = lexicon.longestMatch(characters, start);
        ASSERT_EQ(actual.has_value(), expected.has_value()) << "at " << start;
        if (!expected) continue;
        ASSERT_EQ(actual->length, expected->length) << "at " << start;
        ASSERT_EQ(actual->tokens, expected->tokens) << "at " << start;
        ++hits;
        longestHit = std::max(longestHit, expected->length);
    }
    EXPECT_GT(hits, characters.size() / 2);
    EXPECT_GE(longestHit, 90u);
}
