/*
 * Tests loading a voice style JSON file. Both style tensors are read, flattened in row-major order
 * with their dims kept, and the style takes its name from the file. Failures report either a
 * decode error with the JSON path, a shape mismatch naming the component, or a read error with its
 * POSIX text. component() builds tensors whose values show their flattened position, and
 * validStyle() pairs two correct ones. voiceStyleLoadFailure() returns the error a load throws,
 * and each test writes damaged copies into a temporary folder.
 */
#include "Support/TestEnvironment.h"
#include "Vokaline/TTS/Shared/TtsFileLimits.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3Error.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3VoiceStyle.h"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::TemporaryFolder;
using lorvane::testing::writeFile;

namespace {

// A component whose value at (i, j, k) is `base` + its row-major index, so the flattened order shows.
nlohmann::json component(std::vector<std::int64_t> dims, int outer, int middle, int inner, float base) {
    // Nested as outer × middle × inner arrays, the same nesting the loader flattens.
    nlohmann::json data = nlohmann::json::array();
    int index = 0;
    for (int i = 0; i < outer; ++i) {
        nlohmann::json rows = nlohmann::json::array();
        for (int j = 0; j < middle; ++j) {
            nlohmann::json row = nlohmann::json::array();
            for (int k = 0; k < inner; ++k) row.push_back(base + static_cast<float>(index++));
            rows.push_back(row);
        }
        data.push_back(rows);
    }
    // dims are written as given and are never checked against the nesting, which lets tests build
    // mismatched shapes.
    return {{"data", data}, {"dims", dims}, {"type", "float32"}};
}

nlohmann::json validStyle() {
    // style_ttl is [1, 50, 256] starting at 0.5 and style_dp is [1, 8, 16] starting at −3, shapes
    // the loader accepts.
    return {{"style_ttl", component({1, 50, 256}, 1, 50, 256, 0.5f)},
            {"style_dp", component({1, 8, 16}, 1, 8, 16, -3)}};
}

// Returns the error thrown by load.
Supertonic3Error voiceStyleLoadFailure(const std::filesystem::path& file) {
    try {
        Supertonic3VoiceStyle::load(file);
    } catch (const Supertonic3Error& error) {
        return error;
    }
    // A load that succeeds becomes a runtime_error, so the test fails instead of reading a default
    // error.
    throw std::runtime_error("the voice style loaded");
}

class Supertonic3VoiceStyleTest : public ::testing::Test {
protected:
    // Writes the JSON text under name in the temporary folder and returns its path.
    std::filesystem::path write(const std::string& name, const nlohmann::json& json) {
        writeFile(folder / name, json.dump());
        return folder / name;
    }
    TemporaryFolder folder;
};

}  // namespace

TEST_F(Supertonic3VoiceStyleTest, LoadsBothTensorsFlattenedAndNamesTheStyleAfterItsFile) {
    nlohmann::json json = validStyle();
    // Unknown keys at the top level and inside either component are ignored.
    json["extra"] = 1;
    json["style_ttl"]["note"] = "kept out";
    json["style_dp"]["extra"] = {1, 2};
    const auto style = Supertonic3VoiceStyle::load(write("F3.json", json));
    // The name drops only the last extension: custom.voice.json gives custom.voice.
    EXPECT_EQ(style.name, "F3");
    EXPECT_EQ(style.ttlDims, (std::vector<std::int64_t>{1, 50, 256}));
    EXPECT_EQ(style.dpDims, (std::vector<std::int64_t>{1, 8, 16}));
    ASSERT_EQ(style.ttlValues.size(), 12800u);
    ASSERT_EQ(style.dpValues.size(), 128u);
    // Index 256 starts the second row of 256 values, so it holds 0.5 + 256.
    for (std::size_t i : {0u, 255u, 256u, 12799u}) EXPECT_EQ(style.ttlValues[i], 0.5f + static_cast<float>(i)) << i;
    // With base −3, index 17 holds −3 + 17 = 14.
    EXPECT_EQ(style.dpValues[17], 14.0f);  // row 1, column 1

    EXPECT_EQ(Supertonic3VoiceStyle::load(write("custom.voice.json", validStyle())).name, "custom.voice");
}

TEST_F(Supertonic3VoiceStyleTest, ValueCountsAreNotComparedWithTheDims) {
    nlohmann::json json = validStyle();
    json["style_dp"]["data"] = {{{1, 2, 3}, {4}}, {{5.5, 6}}};  // unequal lengths, 6 values for [1, 8, 16]
    const auto style = Supertonic3VoiceStyle::load(write("odd.json", json));
    // Inner arrays of any length are concatenated in order.
    EXPECT_EQ(style.dpValues, (std::vector<float>{1, 2, 3, 4, 5.5f, 6}));
    EXPECT_EQ(style.dpDims, (std::vector<std::int64_t>{1, 8, 16}));
}

TEST_F(Supertonic3VoiceStyleTest, MalformedFilesFailToDecodeNamingTheKey) {
    struct Case {
        std::string name;
        std::function<void(nlohmann::json&)> damage;
        std::string message;  // after "decode: "
    };
    // Each case damages one field of a valid style. The kind is voiceStyleLoadFailed and text()
    // holds the file path. underlying() names the JSON path of the problem after "decode: ".
    const std::vector<Case> cases = {
        {"no-ttl-type", [](auto& json) { json["style_ttl"].erase("type"); }, "style_ttl.type: missing required key"},
        {"no-dp-type", [](auto& json) { json["style_dp"].erase("type"); }, "style_dp.type: missing required key"},
        {"no-data", [](auto& json) { json["style_dp"].erase("data"); }, "style_dp.data: missing required key"},
        {"null-data", [](auto& json) { json["style_dp"]["data"] = nullptr; }, "style_dp.data: null for a required key"},
        {"text-value", [](auto& json) { json["style_dp"]["data"][0][1][2] = "x"; },
         "style_dp.data[0][1][2]: expected a number"},
        {"flat-data",
         [](auto& json) {
             json["style_dp"]["data"] = {1, 2};
         },
         "style_dp.data[0]: expected an array"},
        {"huge-value", [](auto& json) { json["style_ttl"]["data"][0][0][0] = 1e39; },
         "style_ttl.data[0][0][0]: number out of range"},
        {"fraction-dim", [](auto& json) { json["style_ttl"]["dims"][1] = 50.5; },
         "style_ttl.dims[1]: expected an integer"},
        {"type-number", [](auto& json) { json["style_dp"]["type"] = 3; }, "style_dp.type: expected a string"},
        {"no-dp", [](auto& json) { json.erase("style_dp"); }, "style_dp: missing required key"},
    };
    for (const auto& testCase : cases) {
        nlohmann::json json = validStyle();
        testCase.damage(json);
        const auto file = write(testCase.name + ".json", json);
        const auto error = voiceStyleLoadFailure(file);
        EXPECT_EQ(error.kind(), Supertonic3Error::Kind::voiceStyleLoadFailed) << testCase.name;
        EXPECT_EQ(error.text(), file.string());
        EXPECT_EQ(error.underlying(), "decode: " + testCase.message);
    }
    // Truncated JSON fails at the top level; only the prefix is checked, not the parser's own
    // words.
    writeFile(folder / "cut.json", validStyle().dump().substr(0, 100));
    const auto cut = voiceStyleLoadFailure(folder / "cut.json");
    EXPECT_EQ(cut.underlying().rfind("decode: top level: ", 0), 0u) << cut.underlying();
}

TEST_F(Supertonic3VoiceStyleTest, WrongShapesNameTheFirstOffendingComponent) {
    nlohmann::json dpWrong = validStyle();
    // A wrong shape is its own kind, voiceStyleShapeMismatch, and the message quotes the expected
    // and actual dims.
    dpWrong["style_dp"]["dims"] = {8, 16};
    const auto dp = voiceStyleLoadFailure(write("dp.json", dpWrong));
    EXPECT_EQ(dp.kind(), Supertonic3Error::Kind::voiceStyleShapeMismatch);
    EXPECT_STREQ(dp.what(), "Supertonic3 voice style style_dp shape mismatch: expected [1, 8, 16], got [8, 16]");

    nlohmann::json bothWrong = dpWrong;
    // With both shapes wrong, style_ttl is the one reported.
    bothWrong["style_ttl"]["dims"] = {1, 256, 50};
    EXPECT_EQ(voiceStyleLoadFailure(write("both.json", bothWrong)).text(), "style_ttl");
}

TEST_F(Supertonic3VoiceStyleTest, UnreadableFilesFailWithTheReadErrorWithoutBlocking) {
    // A missing file's message carries the path and the POSIX error text.
    const auto missing = voiceStyleLoadFailure(folder / "M9.json");
    EXPECT_EQ(std::string(missing.what()),
              "Supertonic3 voice style load failed at " + (folder / "M9.json").string() +
                  ": The operation couldn\u2019t be completed. (POSIX error 2 - No such file or directory)");

    std::filesystem::create_directory(folder / "dir.json");
    // A directory is refused with POSIX error 21.
    EXPECT_NE(voiceStyleLoadFailure(folder / "dir.json").underlying().find("POSIX error 21"), std::string::npos);

    // A named pipe is refused with POSIX error 79 rather than opened, since opening a FIFO for
    // reading waits for a writer.
    ASSERT_EQ(mkfifo((folder / "pipe.json").c_str(), 0600), 0);
    EXPECT_EQ(voiceStyleLoadFailure(folder / "pipe.json").underlying(),
              "The operation couldn\u2019t be completed. (POSIX error 79 - Inappropriate file type or format)");

    // A sparse file one byte over the limit is refused by its size, never read.
    const auto large = folder / "large.json";
    const int descriptor = ::open(large.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(::ftruncate(descriptor, static_cast<off_t>(TtsFileLimits::maximumReadSize + 1)), 0);
    ::close(descriptor);
    EXPECT_EQ(voiceStyleLoadFailure(large).underlying(),
              "The operation couldn\u2019t be completed. (POSIX error 27 - File too large)");
}
