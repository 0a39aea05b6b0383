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
