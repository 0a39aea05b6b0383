#include "Vokaline/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3Error.h"

#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

using namespace vokaline;

namespace {

// Scalar v has id 2v + 1 (never 0, so the padding shows) for v below `size`.
Supertonic3UnicodeProcessor unicodeProcessor(std::size_t size = 500) {
    std::vector<std::int64_t> indexer(size);
    for (std::size_t v = 0; v < size; ++v) indexer[v] = static_cast<std::int64_t>(2 * v + 1);
    return Supertonic3UnicodeProcessor(std::move(indexer));
}

std::int64_t id(char32_t scalar) { return 2 * static_cast<std::int64_t>(scalar) + 1; }

Supertonic3Error encodeFailure(const std::vector<std::string>& texts, const std::vector<std::string>& languages) {
    try {
        unicodeProcessor().encode(texts, languages);
    } catch (const Supertonic3Error& error) {
        return error;
    }
    throw std::runtime_error("encode succeeded");
}

}  // namespace

TEST(Supertonic3UnicodeProcessor, CleansTextStepByStep) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Hello world", "Hello world."},
        {"Wait\u2026", "Wait..."},  // decomposed into three full stops, which end the text
        {"\U0001F600\U0001F680 \u2600\U0001F1E9\U0001F1EA", ""},
        {"Mail me @ home", "Mail me at home."},
        {"word , word", "word, word."},
        {"\uFB01ne", "fine."},
        {"She said \u201CHi\u201D", "She said \"Hi\""},
        {"a [b] c", "a b c."},
        {"\"\"\"\"\"", "\""},
        {"caf\u00E9", "cafe\u0301."},
        // The replacement table, rule by rule.
        {"a\u2013b\u2014c", "a-b-c."},
        {"snake_case", "snake case."},
        {"\u2018x\u2019", "'x'"},
        {"`y`", "'y'"},
        // Decomposition comes first: the non-breaking hyphen becomes U+2010 and the
        // acute accent a space and U+0301 before their replacement rules could see them.
        {"a\u2011b", "a\u2010b."},
        {"a\u00B4b", "a \u0301b."},
        {"a|b/c#d\u2192e\u2190f", "a b c d e f."},
        // Removed characters.
        {"I \u2665 \u2606\u2661 \u00A9 back\\slash", "I backslash."},
        // Expansions.
        {"Fruit, e.g., apples", "Fruit, for example, apples."},
        {"One, i.e., two", "One, that is, two."},
        // Space before marks.
        {"a ! b ? c ; d : e . f 'g", "a! b? c; d: e. f'g."},
        // Doubled marks collapse until none is left.
        {"''''x", "'x."},
        {"``x``", "'x'"},  // the ticks became apostrophes first
        // White space runs of any kind become one space; the ends are trimmed.
        {"  one\t\n two\u2003three  ", "one two three."},
        // Closing marks that need no full stop.
        {"Really?", "Really?"},
        {"(see)", "(see)"},
        {"\u300C\u5F15\u7528\u300D", "\u300C\u5F15\u7528\u300D"},
        {"\u00ABguillemets\u00BB", "\u00ABguillemets\u00BB"},
        {"\xff", "\uFFFD."},  // a malformed byte reads as U+FFFD
    };
    for (const auto& [text, cleaned] : cases)
        EXPECT_EQ(Supertonic3UnicodeProcessor::preprocess(text, "en"), "<en>" + cleaned + "</en>") << text;
    EXPECT_EQ(Supertonic3UnicodeProcessor::preprocess("Hallo", "de"), "<de>Hallo.</de>");
}

TEST(Supertonic3UnicodeProcessor, EncodesTaggedScalarsIntoFixedRows) {
    const auto encoded = unicodeProcessor().encode({std::string(200, 'a'), "\u00E9"}, {"en", "na"});
    ASSERT_EQ(encoded.ids.size(), 2u);
    ASSERT_EQ(encoded.mask.size(), 2u);
    const auto& longRow = encoded.ids[0];
    ASSERT_EQ(longRow.size(), 128u);
    EXPECT_EQ(std::vector<std::int64_t>(longRow.begin(), longRow.begin() + 5),
              (std::vector<std::int64_t>{id('<'), id('e'), id('n'), id('>'), id('a')}));
    EXPECT_EQ(longRow.back(), id('a'));  // cut at 128, the closing tag with it
    ASSERT_EQ(encoded.mask[0].size(), 1u);
    EXPECT_EQ(encoded.mask[0][0], std::vector<float>(128, 1.0f));

    // "é" decomposes into "e" and U+0301 (769), beyond the 500-entry table.
    const auto& shortRow = encoded.ids[1];
    const std::vector<std::int64_t> expected = {id('<'), id('n'), id('a'), id('>'), id('e'), -1,
                                                id('.'), id('<'), id('/'), id('n'), id('a'), id('>')};
    EXPECT_EQ(std::vector<std::int64_t>(shortRow.begin(), shortRow.begin() + 12), expected);
    EXPECT_EQ(std::vector<std::int64_t>(shortRow.begin() + 12, shortRow.end()), std::vector<std::int64_t>(116, 0));
    std::vector<float> mask(128, 0.0f);
    std::fill_n(mask.begin(), 12, 1.0f);
    EXPECT_EQ(encoded.mask[1][0], mask);
}

TEST(Supertonic3UnicodeProcessor, EncodingRefusesBadLanguagesEmptyTextAndUnpairedLists) {
    const auto language = encodeFailure({"fine", "fine"}, {"en", "EN"});
    EXPECT_EQ(language.kind(), Supertonic3Error::Kind::unsupportedLanguage);
    EXPECT_EQ(language.text(), "EN");
    EXPECT_EQ(encodeFailure({"x"}, {"zh"}).text(), "zh");

    // Pictographs only: the bare tags would still encode, but there is nothing to say.
    EXPECT_EQ(Supertonic3UnicodeProcessor::preprocess("\U0001F600", "en"), "<en></en>");
    EXPECT_EQ(encodeFailure({"fine", "\U0001F600 \U0001F680"}, {"en", "en"}).kind(), Supertonic3Error::Kind::emptyText);
    EXPECT_EQ(encodeFailure({"   "}, {"en"}).kind(), Supertonic3Error::Kind::emptyText);

    const auto unpaired = encodeFailure({"a", "b"}, {"en"});
    EXPECT_STREQ(unpaired.what(), "Supertonic3 encode tensor shape mismatch: expected 2 languages, got 1");
    EXPECT_EQ(encodeFailure({}, {"en"}).kind(), Supertonic3Error::Kind::invalidTensorShape);
    EXPECT_TRUE(unicodeProcessor().encode({}, {}).ids.empty());
}

TEST(Supertonic3UnicodeProcessor, MasksHaveOneRowPerLength) {
    using Masks = std::vector<std::vector<std::vector<float>>>;
    EXPECT_EQ(Supertonic3UnicodeProcessor::mask({3, 5}, 4), (Masks{{{1, 1, 1, 0}}, {{1, 1, 1, 1}}}));
    EXPECT_EQ(Supertonic3UnicodeProcessor::mask({0}, 2), (Masks{{{0, 0}}}));
    EXPECT_EQ(Supertonic3UnicodeProcessor::mask({}, 7), Masks{});
}
