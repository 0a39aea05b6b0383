#include "Platform/JSON/DecodingError.h"
#include "Vokaline/TTS/Shared/LexiconTables.h"

#include <random>

#include <gtest/gtest.h>

using namespace vokaline;

namespace {

const std::set<std::string> lexiconTablesAllowed = {"h", "ə", "ˈ", "é", "d"};

LexiconTables tablesFromDocument(const std::string& text) {
    LexiconTokenFilter filter(lexiconTablesAllowed);
    return readLexiconTablesFromDocument(text, filter);
}

std::optional<LexiconTables> tablesDirectly(const std::string& text) {
    LexiconTokenFilter filter(lexiconTablesAllowed);
    return readLexiconTablesDirectly(text, filter);
}

void expectSameTables(const std::string& text) {
    const auto direct = tablesDirectly(text);
    ASSERT_TRUE(direct.has_value()) << text.substr(0, 200);
    const LexiconTables document = tablesFromDocument(text);
    EXPECT_TRUE(direct->lower == document.lower) << text.substr(0, 200);
    EXPECT_TRUE(direct->caseSensitive == document.caseSensitive) << text.substr(0, 200);
}

// A lexicon of words made of a few pieces (so that words repeat, and composed,
// decomposed and escaped spellings of "é" meet), with tokens in the same mix.
std::string randomLexicon(std::mt19937& random, int words) {
    const std::vector<std::string> pieces = {"a", "e", "é", "e\\u0301", "\\u00e9", "A", "\\\"", "ß"};
    const std::vector<std::string> tokens = {"h", "ə", "ˈ", "X", "e\\u0301", "é", "\\u0259", "d"};
    const auto table = [&](int count) {
        std::string text = "{";
        for (int i = 0; i < count; ++i) {
            text += i ? ",\n\"" : "\"";
            for (int length = 1 + static_cast<int>(random() % 6); length > 0; --length)
                text += pieces[random() % pieces.size()];
            text += "\": [";
            for (int t = static_cast<int>(random() % 6); t > 0; --t)
                text += "\"" + tokens[random() % tokens.size()] + (t > 1 ? "\", " : "\"");
            text += "]";
        }
        return text + "}";
    };
    return R"({"comment": [1, -2.5e3, {"x": null, "y": true}], "lower": )" + table(50) + R"(, "caseSensitive": )" +
           table(words / 10) + R"(, "lower": )" + table(words) + "}";
}

}  // namespace

TEST(LexiconTables, DirectReadingKeepsTheDocumentReadersRules) {
    const std::vector<std::string> texts = {
        // A repeated word, and a repeated table: the last counts.
        R"({"lower": {"a": ["h"], "b": ["d"], "a": ["ə"]}, "caseSensitive": {"A": ["h"]}})",
        R"({"lower": {"a": ["h"]}, "caseSensitive": {}, "lower": {"b": ["d"]}})",
        // Composed, decomposed and escaped spellings of one word, in every order: the
        // spelling that sorts last byte by byte counts, wherever it stands.
        R"({"lower": {"caf\u00e9": ["h"], "cafe\u0301": ["d"]}, "caseSensitive": {}})",
        R"({"lower": {"cafe\u0301": ["d"], "café": ["h"], "cafe\u0301": ["ə"]}, "caseSensitive": {}})",
        R"({"lower": {"cafe\u0301": ["d"], "cafe\u0301": ["ə"]}, "caseSensitive": {"É": ["é"], "E\u0301": []}})",
        // Escapes, a zero character and tokens written in either form.
        R"({"lower": {"a\"b\n": ["e\u0301", "é", "\u0259"], "x\u0000y": ["h"]}, "caseSensitive": {}})",
        // Members around the tables are of any kind.
        R"({"n": 1e300, "lower": {"a": []}, "o": {"p": [null, false]}, "caseSensitive": {}})",
    };
    for (const std::string& text : texts) expectSameTables(text);
    EXPECT_EQ(tablesDirectly(texts[3])->lower.at("café"), std::vector<std::string>{"h"});
}

TEST(LexiconTables, DirectReadingMatchesTheDocumentReaderOnALargeRandomLexicon) {
    std::mt19937 random(126);
    for (int round = 0; round < 3; ++round) expectSameTables(randomLexicon(random, 40'000));
}

TEST(LexiconTables, DirectReadingLeavesEveryFaultToTheDocumentReader) {
    // Each would fail in the document reader, or (the last) needs its order of keys.
    const std::vector<std::string> texts = {
        R"({"lower": {)",
        R"({"lower": {"a": ["\ud800"]}, "caseSensitive": {}})",
        "{\"lower\": {\"a\xff\": [\"h\"]}, \"caseSensitive\": {}}",
        R"({"lower": {"a": ["h"]}})",
        R"({"lower": null, "caseSensitive": {}})",
        R"({"lower": [], "caseSensitive": {}})",
        R"(["lower"])",
        R"({"lower": {"a": "h"}, "caseSensitive": {}})",
        R"({"lower": {"a": ["h", 7]}, "caseSensitive": {}})",
        R"({"lower": {"a": 7, "a": ["h"]}, "caseSensitive": {}})",
    };
    for (const std::string& text : texts) EXPECT_FALSE(tablesDirectly(text).has_value()) << text;
    // A value that a repeated key replaces is no fault.
    EXPECT_EQ(tablesFromDocument(texts.back()).lower.at("a"), std::vector<std::string>{"h"});
}
