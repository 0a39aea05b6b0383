/*
 * Tests parseJson against nlohmann's ordinary parser. parseJson reads text on a fast vectorised
 * path, and falls back to the ordinary parser for big integers or large texts. expectSameDocument
 * walks both documents node by node, comparing types as well as values, and names each mismatch by
 * its key path. The other tests check the "top level" DecodingError for refused text, that nesting
 * past maximumJsonNesting is refused on both paths, and that texts larger than
 * largestVectorisedText still parse to the same document.
 */
#include "Platform/JSON/DecodingError.h"
#include "Platform/JSON/JsonReader.h"
#include "Platform/JSON/SimdJsonParse.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

// Equal values and equal number kinds, all the way down.
void expectSameDocument(const nlohmann::json& actual, const nlohmann::json& expected, const std::string& where) {
    // Types are compared first, so an unsigned 1 and a float 1.0 count as different even though ==
    // would call them equal.
    ASSERT_EQ(actual.type(), expected.type()) << where;
    if (expected.is_object()) {
        ASSERT_EQ(actual.size(), expected.size()) << where;
        // Keys are looked up with at, so a key missing from actual throws rather than passing
        // silently.
        for (const auto& [key, value] : expected.items()) expectSameDocument(actual.at(key), value, where + "." + key);
    } else if (expected.is_array()) {
        ASSERT_EQ(actual.size(), expected.size()) << where;
        for (size_t i = 0; i < expected.size(); ++i)
            expectSameDocument(actual[i], expected[i], where + "[" + std::to_string(i) + "]");
    } else {
        EXPECT_EQ(actual, expected) << where;
    }
}

}  // namespace

// The fast path must build exactly what the ordinary parser builds.
TEST(ParseJson, BuildsTheOrdinaryParsersDocument) {
    // Covers integer extremes, -0.0, an integer too big for 64 bits, the smallest and largest
    // doubles, escapes with a surrogate pair, a repeated key, nesting, and non-object top levels.
    const std::vector<std::string> texts = {
        R"({"a": 1, "b": -2, "c": 1.5, "d": -0.0, "e": 1e3, "f": 18446744073709551615, "g": -9223372036854775808})",
        R"({"big": 123456789012345678901234567890, "tiny": 5e-324, "huge": 1.7976931348623157e308})",
        R"({"text": "Привет \"мир\" \u00e9\ud83d\ude00 \/ \n", "empty": "", "null": null, "t": true, "f": false})",
        R"({"same": 1, "same": 2, "nested": {"list": [[], {}, [1, "2", null]], "k": {"x": {"y": [0.1]}}}})",
        R"([1, 2, 3])",
        R"("just text")",
        R"(42)",
        "  {\n\t\"ws\" : [ ]\n}  ",
    };
    for (const std::string& text : texts) expectSameDocument(parseJson(text), nlohmann::json::parse(text), text);
}

TEST(ParseJson, RefusesWhatTheOrdinaryParserRefuses) {
    // Each is refused: empty, unclosed, trailing comma, missing comma, single quotes, truncated
    // literal, leading zero, bad string contents, raw tab, two values, a comment, a lone
    // surrogate, and a number beyond double range.
    for (const std::string text : {"", "{", "{\"a\": 1,}", "[1 2]", "{'a': 1}", "nul", "{\"a\": 01}", "\"\xC3\x28\"",
                                   "\"tab\there\"", "{} {}", "// c\n{}", "\"\\ud800\"", "[1e999]"}) {
        try {
            parseJson(text);
            ADD_FAILURE() << "accepted " << text;
        } catch (const DecodingError& error) {
            // rfind at position 0 checks that the message starts with the prefix.
            EXPECT_EQ(std::string(error.what()).rfind("top level: not valid JSON: ", 0), 0u) << error.what();
        }
    }
}

TEST(ParseJson, RefusesNestingDeeperThanTheLimitOnEitherPath) {
    const auto nested = [](int levels, const std::string& inner) {
        return std::string(static_cast<size_t>(levels), '[') + inner + std::string(static_cast<size_t>(levels), ']');
    };
    // The big integer sends the text to the ordinary parser; both paths agree.
    for (const std::string inner : {"1", "123456789012345678901234567890"}) {
        // Exactly maximumJsonNesting levels are accepted; one more is refused, and so are a
        // million levels.
        EXPECT_NO_THROW(parseJson(nested(maximumJsonNesting, inner))) << inner;
        for (const int levels : {maximumJsonNesting + 1, 1000000}) {
            try {
                parseJson(nested(levels, inner));
                ADD_FAILURE() << levels << " levels accepted";
            } catch (const DecodingError& error) {
                EXPECT_EQ(std::string(error.what()), "top level: nested deeper than 1024 levels");
            }
        }
    }
}

// A date outside the clock range fails at its own key path with a fixed message, not clamped.
TEST(JsonReader, ADateBeyondTheClockRangeFailsAtItsKeyPath) {
    for (const char* text : {"0000-01-01T00:00:00Z", "9999-12-31T23:59:59Z"}) {
        const nlohmann::json document = {{"record", {{"createdAt", text}}}};
        const JsonReader record = JsonReader(document).object("record");
        try {
            record.date("createdAt");
            ADD_FAILURE() << text << " read as a date";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.keyPath(), "record.createdAt");
            EXPECT_EQ(std::string(error.what()), "record.createdAt: date out of the supported range");
        }
    }
}

TEST(ParseJson, LargeTextsBuildTheSameDocument) {
    // Past the size the vectorised parser takes, the ordinary parser reads the
    // text straight into the document.
    std::string text = "{\"words\": [";
    while (text.size() <= largestVectorisedText) text += R"({"text": "слово \"в кавычках\"", "start": 1.25, "n": 7},)";
    text += R"([[1, {"deep": [2]}]]]})";
    const nlohmann::json document = parseJson(text);
    EXPECT_EQ(document.at("words").back(), nlohmann::json::parse(R"([[1, {"deep": [2]}]])"));
    EXPECT_EQ(document.at("words").front().at("text"), "слово \"в кавычках\"");
    // The outer object, the words array, two inner arrays, the "deep" object and its array give a
    // depth of 6.
    EXPECT_EQ(nestingDepth(text), 6);
}
