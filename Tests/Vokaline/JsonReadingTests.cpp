#include "Platform/JSON/DecodingError.h"
#include "Platform/JSON/JsonReader.h"

#include <gtest/gtest.h>

// The speech package reads its JSON (model configurations, vocabularies) through
// the same strict reader as the engine, with key paths in its errors.
TEST(PackageJsonReading, ReadsNestedValuesAndNamesTheKeyPathOfAFault) {
    const nlohmann::json config = platform::parseJson(R"({"model": {"vocabSize": 1024, "blankId": "x"}})");
    const platform::JsonReader reader(config);
    const platform::JsonReader model = reader.object("model");
    EXPECT_EQ(model.integer("vocabSize"), 1024);
    try {
        (void)model.integer("blankId");
        FAIL() << "a text where a number belongs must not read";
    } catch (const platform::DecodingError& error) {
        EXPECT_EQ(error.keyPath(), "model.blankId");
    }
    EXPECT_THROW(platform::parseJson("{\"model\": "), platform::DecodingError);
}
