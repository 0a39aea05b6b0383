/*
 * Tests JsonReader's readers for number arrays, single floats and integer arrays, together with
 * the key path each DecodingError carries. Each test parses a literal with parseJson, wraps it in
 * a JsonReader (or a nested reader from object), and either compares what it reads or catches the
 * error and checks keyPath. The paths follow one pattern: the object path, then the member name,
 * then an [index] for the element that fails.
 */
#include "Platform/JSON/DecodingError.h"
#include "Platform/JSON/JsonReader.h"

#include <limits>

#include <gtest/gtest.h>

using platform::DecodingError;
using platform::JsonReader;

TEST(JsonReaderNumberArrays, ReadDoublesAndFloatsInOrder) {
    const nlohmann::json json = platform::parseJson(R"({"d": [1, -0.25, 1e300], "f": [0.6, 2, -3.5], "e": []})");
    const JsonReader reader(json);
    EXPECT_EQ(reader.doubles("d"), (std::vector<double>{1.0, -0.25, 1e300}));
    // 0.6 is read as the nearest float, so the comparison uses 0.6f rather than the double 0.6.
    EXPECT_EQ(reader.floats("f"), (std::vector<float>{0.6f, 2.0f, -3.5f}));
    EXPECT_TRUE(reader.floats("e").empty());
}

TEST(JsonReaderNumberArrays, NameTheKeyPathOfTheFault) {
    const nlohmann::json json = platform::parseJson(
        R"({"v": {"text": "1", "mixed": [1, "2"], "nested": [[1]], "nulls": [null], "huge": [1, 1e300]}})");
    const JsonReader reader = JsonReader(json).object("v");
    struct Case {
        const char* key;
        bool asFloats;
        std::string path;
    };
    // Each case pairs a member with its fault path: a wrong type or a missing key fails at the
    // member, and a bad element fails at its index. 1e300 fails only when read as floats, since it
    // exceeds the float range.
    const std::vector<Case> cases = {
        {"text", false, "v.text"},       {"missing", false, "v.missing"}, {"mixed", false, "v.mixed[1]"},
        {"nested", true, "v.nested[0]"}, {"nulls", false, "v.nulls[0]"},  {"huge", true, "v.huge[1]"},
    };
    for (const Case& c : cases) {
        try {
            if (c.asFloats)
                (void)reader.floats(c.key);
            else
                (void)reader.doubles(c.key);
            ADD_FAILURE() << c.key << " must not read";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.keyPath(), c.path);
        }
    }
    // A double member keeps what the float member refuses.
    EXPECT_EQ(reader.doubles("huge").back(), 1e300);
}

TEST(JsonReaderSingleFloatsAndIntegerArrays, ReadUnderTheNumberAndIntegerRules) {
    const nlohmann::json json = platform::parseJson(
        R"({"f": 0.6, "whole": 2, "big": 1e300, "text": "1", "none": null,
            "ids": [2, 2.0, -7], "fraction": [1, 2.5], "strings": ["1"], "flags": [true], "notArray": 3})");
    const JsonReader reader(json);
    EXPECT_EQ(reader.floatNumber("f"), 0.6f);
    EXPECT_EQ(reader.optionalFloatNumber("whole"), 2.0f);
    EXPECT_EQ(reader.optionalFloatNumber("none"), std::nullopt);
    EXPECT_EQ(reader.optionalFloatNumber("missing"), std::nullopt);
    // 2.0 is accepted as the integer 2, unlike 2.5 in "fraction".
    EXPECT_EQ(reader.integers("ids"), (std::vector<int64_t>{2, 2, -7}));
    EXPECT_EQ(reader.optionalIntegers("none"), std::nullopt);

    const auto pathOfFault = [](auto read) {
        try {
            read();
        } catch (const DecodingError& error) {
            return error.keyPath();
        }
        return std::string("read");
    };
    EXPECT_EQ(pathOfFault([&] { (void)reader.floatNumber("big"); }), "big");
    EXPECT_EQ(pathOfFault([&] { (void)reader.optionalFloatNumber("text"); }), "text");
    EXPECT_EQ(pathOfFault([&] { (void)reader.floatNumber("none"); }), "none");
    EXPECT_EQ(pathOfFault([&] { (void)reader.integers("fraction"); }), "fraction[1]");
    EXPECT_EQ(pathOfFault([&] { (void)reader.optionalIntegers("strings"); }), "strings[0]");
    EXPECT_EQ(pathOfFault([&] { (void)reader.integers("flags"); }), "flags[0]");
    // A member that is not an array fails at the member itself, with no index.
    EXPECT_EQ(pathOfFault([&] { (void)reader.optionalIntegers("notArray"); }), "notArray");
}
