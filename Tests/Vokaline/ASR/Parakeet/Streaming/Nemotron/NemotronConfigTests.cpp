/*
 * Checks how the two Nemotron streaming configurations read metadata.json and what they fall back
 * to: their built-in values, the values a reader gives for an empty object, which JSON values each
 * key accepts, and how the derived chunk figures follow. A fixture writes each JSON text to its
 * own numbered file in a temporary folder, so no two cases share a file. Further tests cover the
 * error type thrown for each kind of unreadable file, the multilingual prompt lookup, and how
 * chunk sizes map to repositories and hub folders.
 */
#include "Platform/Files/PosixError.h"
#include "Platform/JSON/DecodingError.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.h"

#include <cerrno>
#include <functional>
#include <limits>
#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::TemporaryFolder;
using lorvane::testing::writeFile;

namespace {

// The saturation cases below expect these bounds when a chunk length computed from a huge frame
// count would not fit in int64_t.
constexpr int64_t maximum = std::numeric_limits<int64_t>::max();
constexpr int64_t minimum = std::numeric_limits<int64_t>::min();

// Gives each test a temporary folder and a counter, so each metadata() call makes a separate file.
class NemotronMetadataTest : public ::testing::Test {
protected:
    std::filesystem::path metadata(const std::string& text) {
        // The counter is incremented before use, so the first file is metadata1.json and later
        // calls never overwrite an earlier file.
        const auto file = folder / ("metadata" + std::to_string(++files) + ".json");
        writeFile(file, text);
        return file;
    }

    TemporaryFolder folder;
    int files = 0;
};

// chunkMelFrames, chunkMs, preEncodeCache, totalMelFrames, chunkSamples
std::vector<int64_t> chunkFigures(const NemotronModelShape& shape) {
    // Packs the chunk figures into one vector so that one EXPECT_EQ checks them all. The tests'
    // numbers show how they relate: 224 mel frames give 2240 ms, 233 total frames (224 + 9) and
    // 35840 samples (224 × 160).
    return {shape.chunkMelFrames, shape.chunkMs, shape.preEncodeCache, shape.totalMelFrames, shape.chunkSamples()};
}

TEST_F(NemotronMetadataTest, EnglishKeysTakeWholeNumbersAndOtherwiseTheReaderDefaults) {
    // The built-in English values use 224-frame chunks, but the reader falls back to 112-frame
    // values when a key is missing. A default-constructed config therefore differs from one read
    // from "{}".
    const NemotronStreamingConfig builtIn;
    EXPECT_EQ(chunkFigures(builtIn), (std::vector<int64_t>{224, 2240, 9, 233, 35840}));
    EXPECT_EQ(builtIn.cacheChannelShape, (std::vector<int64_t>{1, 24, 70, 1024}));

    const NemotronStreamingConfig empty = NemotronStreamingConfig::fromMetadata(metadata("{}"));
    EXPECT_EQ(chunkFigures(empty), (std::vector<int64_t>{112, 1120, 9, 121, 17920}));
    EXPECT_EQ(std::vector<int64_t>({empty.sampleRate, empty.melFeatures, empty.vocabSize, empty.blankIdx,
                                    empty.encoderDim, empty.decoderHidden, empty.decoderLayers}),
              (std::vector<int64_t>{16000, 128, 1024, 1024, 1024, 640, 2}));
    EXPECT_EQ(empty.cacheTimeShape, (std::vector<int64_t>{1, 24, 1024, 8}));

    // Each case pairs a one-key JSON text with the field it affects and that field's expected
    // value after reading.
    struct Case {
        const char* json;
        std::function<int64_t(const NemotronStreamingConfig&)> field;
        int64_t expected;
    };
    // A key is taken only as a whole number that fits in int64_t: 224.0 counts, but 560.5, "8000",
    // true, null and 1e30 all leave the default. For arrays, a single non-integer element rejects
    // the whole array, so index 2 keeps the default 70. In the last two cases, 160 samples per
    // frame would overflow int64_t, and chunkSamples() clamps to the bound instead.
    const std::vector<Case> cases = {
        {R"({"sample_rate": "8000"})", [](auto& c) { return c.sampleRate; }, 16000},
        {R"({"chunk_ms": 560.5})", [](auto& c) { return c.chunkMs; }, 1120},
        {R"({"chunk_ms": 560})", [](auto& c) { return c.chunkMs; }, 560},
        {R"({"chunk_mel_frames": 224.0})", [](auto& c) { return c.chunkMelFrames; }, 224},
        {R"({"chunk_mel_frames": true})", [](auto& c) { return c.chunkMelFrames; }, 112},
        {R"({"chunk_mel_frames": null})", [](auto& c) { return c.chunkMelFrames; }, 112},
        {R"({"chunk_mel_frames": 1e30})", [](auto& c) { return c.chunkMelFrames; }, 112},
        {R"({"blank_idx": -3})", [](auto& c) { return c.blankIdx; }, -3},  // read as given
        {R"({"chunk_mel_frames": 56})", [](auto& c) { return c.chunkSamples(); }, 8960},
        {R"({"cache_channel_shape": [1, 2, "3"]})", [](auto& c) { return c.cacheChannelShape[2]; }, 70},
        {R"({"cache_time_shape": [4, 5.0]})", [](auto& c) { return c.cacheTimeShape[1]; }, 5},
        // The chunk length saturates instead of wrapping.
        {R"({"chunk_mel_frames": 9223372036854775807})", [](auto& c) { return c.chunkSamples(); }, maximum},
        {R"({"chunk_mel_frames": -9000000000000000000})", [](auto& c) { return c.chunkSamples(); }, minimum},
    };
    for (const auto& c : cases) {
        // Labels any failure with the JSON text of the case that produced it.
        SCOPED_TRACE(c.json);
        EXPECT_EQ(c.field(NemotronStreamingConfig::fromMetadata(metadata(c.json))), c.expected);
    }
}

// Unlike the English config, the multilingual config's built-in values equal what the reader gives
// for "{}". The blank index follows vocab_size when that key is read.
TEST_F(NemotronMetadataTest, MultilingualDefaultsFollowTheValuesRead) {
    const NemotronMultilingualStreamingConfig builtIn;
    EXPECT_EQ(chunkFigures(builtIn), (std::vector<int64_t>{112, 1120, 9, 121, 17920}));
    EXPECT_EQ(std::vector<int64_t>({builtIn.vocabSize, builtIn.blankIdx, builtIn.numPrompts, builtIn.defaultPromptId}),
              (std::vector<int64_t>{13087, 13087, 128, 101}));
    EXPECT_EQ(builtIn.cacheChannelShape, (std::vector<int64_t>{1, 24, 56, 1024}));
    EXPECT_EQ(builtIn.promptDictionary, (std::map<std::string, int64_t>{{"auto", 101}}));
    EXPECT_TRUE(builtIn.langTagTokenIds.empty());
    EXPECT_EQ(NemotronMultilingualStreamingConfig::fromMetadata(metadata("{}")), builtIn);

    const auto read = [&](const char* json) {
        return NemotronMultilingualStreamingConfig::fromMetadata(metadata(json));
    };
    const auto short560 = read(R"({"chunk_mel_frames": 56})");
    // With 56 frames, every derived figure scales down: 560 ms, 56 + 9 = 65 total frames and 56 ×
    // 160 = 8960 samples.
    EXPECT_EQ(chunkFigures(short560), (std::vector<int64_t>{56, 560, 9, 65, 8960}));
    EXPECT_EQ(short560.blankIdx, 13087);
    // The total stays 112 + 9 = 121 even though pre_encode_cache reads as 16.
    EXPECT_EQ(read(R"({"pre_encode_cache": 16})").totalMelFrames, 121);
    EXPECT_EQ(read(R"({"vocab_size": 5000})").blankIdx, 5000);
    // A string vocab_size is ignored, so the blank index keeps the built-in 13087 and does not
    // follow it.
    EXPECT_EQ(read(R"({"vocab_size": "5000"})").blankIdx, 13087);
    // The ids are collected into a set, so the duplicates 7 and 3.0 collapse. One non-integer
    // element empties the whole set.
    EXPECT_EQ(read(R"({"lang_tag_token_ids": [7, 3, 7, 3.0]})").langTagTokenIds, (std::set<int64_t>{3, 7}));
    EXPECT_TRUE(read(R"({"lang_tag_token_ids": [7, "x"]})").langTagTokenIds.empty());
    // A dictionary that is read replaces the default completely, so no "auto" entry is added. A
    // single non-integer value makes the reader fall back to {"auto": 101}.
    EXPECT_EQ(read(R"({"prompt_dictionary": {"de": 9, "fr": 10.0}})").promptDictionary,
              (std::map<std::string, int64_t>{{"de", 9}, {"fr", 10}}));
    EXPECT_EQ(read(R"({"prompt_dictionary": {"de": 9, "fr": "10"}})").promptDictionary,
              (std::map<std::string, int64_t>{{"auto", 101}}));
    // Like chunkSamples(), the chunk length in milliseconds and the total frame count both clamp
    // to the int64_t maximum.
    const auto huge = read(R"({"chunk_mel_frames": 9223372036854775807})");
    EXPECT_EQ(std::vector<int64_t>({huge.chunkMs, huge.totalMelFrames, huge.chunkSamples()}),
              (std::vector<int64_t>{maximum, maximum, maximum}));
}

TEST_F(NemotronMetadataTest, UnreadableFilesFailWithTheirOwnErrors) {
    const auto english = [](const std::filesystem::path& file) { (void)NemotronStreamingConfig::fromMetadata(file); };
    const auto multilingual = [](const std::filesystem::path& file) {
        (void)NemotronMultilingualStreamingConfig::fromMetadata(file);
    };
    // Returns the ASRError text, or "no ASRError" if the call throws nothing. Any other exception
    // type propagates and fails the test.
    const auto message = [](const std::function<void()>& read) {
        try {
            read();
        } catch (const ASRError& error) {
            return std::string(error.what());
        }
        return std::string("no ASRError");
    };
    // A JSON array is valid JSON but not an object, so each config reports its own format error.
    const auto array = metadata("[1, 2]");
    EXPECT_EQ(message([&] { english(array); }), "ASR processing failed: Invalid metadata.json format");
    EXPECT_EQ(message([&] { multilingual(array); }),
              "ASR processing failed: Invalid multilingual metadata.json format");

    // A truncated document fails in the JSON decoder itself, before any format check.
    const auto malformed = metadata("{\"chunk_ms\": ");
    EXPECT_THROW(english(malformed), platform::DecodingError);
    EXPECT_THROW(multilingual(malformed), platform::DecodingError);

    // Returns the POSIX error code, or 0 if nothing is thrown, so the EXPECT_NE below only proves
    // that some PosixError occurred.
    const auto codeOf = [](const std::function<void()>& read) {
        try {
            read();
        } catch (const platform::PosixError& error) {
            return error.code();
        }
        return 0;
    };
    const auto pipe = folder / "pipe.json";
    // mkfifo returns 0 on success. The ASSERT stops the test if the FIFO cannot be made, because
    // the check after it would be meaningless.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_NE(codeOf([&] { english(pipe); }), 0);  // refused without blocking
    EXPECT_EQ(codeOf([&] { multilingual(folder / "missing.json"); }), ENOENT);
    // A valid "{}" padded with 4 MiB of spaces is refused by its size before it is parsed.
    EXPECT_EQ(codeOf([&] { english(metadata("{}" + std::string(4 * 1024 * 1024, ' '))); }), EFBIG);
}

// The lookup ignores case and treats '_' like '-'. "de-AT" falls back to its "de" entry, and stray
// hyphens are trimmed ("-de", "de-"). Input that leaves no code, such as "", "--" or no value,
// gets the default id.
TEST(NemotronMultilingualStreamingConfig, PromptLookupTriesTheCodeInSeveralSpellings) {
    NemotronMultilingualStreamingConfig config;
    config.promptDictionary = {{"en-US", 7}, {"de", 9}, {"auto", 101}};
    const std::vector<std::pair<std::optional<std::string_view>, int64_t>> cases = {
        {"en-US", 7}, {"en_us", 7},        {"EN_us", 7}, {"DE", 9},   {"de-AT", 9}, {"fr", 101},
        {"", 101},    {std::nullopt, 101}, {"-de", 9},   {"--", 101}, {"de-", 9},   {"auto", 101},
    };
    for (const auto& [language, expected] : cases) {
        SCOPED_TRACE(std::string(language.value_or("<none>")));
        EXPECT_EQ(config.promptId(language), expected);
    }
    // "fr" above gave 101, which is both the "auto" entry and the default id. Changing the default
    // to 5 shows that an unknown code gets defaultPromptId, not the "auto" entry.
    config.defaultPromptId = 5;
    EXPECT_EQ(config.promptId("xx"), 5);
}

TEST(NemotronChunkSize, NamesItsRepositoryAndHubFolder) {
    // Only the listed chunk lengths map to a size; 1000 ms maps to none.
    EXPECT_EQ(nemotronChunkSize(1000), std::nullopt);
    std::vector<int64_t> lengths;
    // Each size must round-trip through its raw length, and its repository's sub-path must equal
    // its hub subdirectory.
    for (const auto size : allNemotronChunkSizes) {
        lengths.push_back(rawValue(size));
        EXPECT_EQ(nemotronChunkSize(rawValue(size)), size);
        EXPECT_EQ(repo::subPath(repoFor(size)), subdirectory(size));
    }
    EXPECT_EQ(lengths, (std::vector<int64_t>{2240, 1120, 560}));
    EXPECT_EQ(subdirectory(NemotronChunkSize::ms560), "nemotron_coreml_560ms");
    EXPECT_EQ(
        std::vector<Repo>({repoFor(NemotronChunkSize::ms2240), repoFor(NemotronChunkSize::ms1120),
                           repoFor(NemotronChunkSize::ms560)}),
        (std::vector<Repo>{Repo::nemotronStreaming2240, Repo::nemotronStreaming1120, Repo::nemotronStreaming560}));
}

}  // namespace
