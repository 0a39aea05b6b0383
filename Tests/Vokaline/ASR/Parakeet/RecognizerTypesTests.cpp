/*
 * Checks the recognizer's value types against fixed expectations: frame arithmetic constants,
 * ASRConfig clamping and defaults, ASRResult JSON encoding and decoding with key-path errors, the
 * rescoring copy, the metrics summary text, ASRError messages, and the grouping of token timings
 * into words. fullResult supplies one result with every optional member set, so round-trip and
 * corruption tests start from a document that decodes. Each corruption case edits its own copy of
 * that document, so exactly one key is wrong at a time. The tests share no state.
 */
#include "Platform/JSON/DecodingError.h"
#include "Vokaline/ASR/Parakeet/ASRConfig.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/ASRResult.h"
#include "Vokaline/ASR/Parakeet/WordTiming.h"
#include "Vokaline/Shared/ASRConstants.h"
#include "Vokaline/Support/ASRResultTestSupport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace vokaline;
using vokaline::testing::plainResult;

namespace {

// Every optional member is set, including a negative token id and an empty applied-terms list. The
// round trip therefore also requires that an empty vector comes back as present and empty, not as
// absent.
ASRResult fullResult() {
    ASRResult result = plainResult("Hello world", 0.1f, 2.5, 0.25);
    // Fields follow the same order as the helper in WordTimings below: text, id, start, end,
    // confidence.
    result.tokenTimings = std::vector<TokenTiming>{{" Hello", 42, 0.0, 0.4, 0.8f}, {" world", -7, 0.4, 0.72, 0.3f}};
    result.performanceMetrics = ASRPerformanceMetrics{0.1, 0.2, 0.3, 0.6, 4.1666665f, 512.5f, 12.34f};
    result.ctcDetectedTerms = std::vector<std::string>{"Lorvane"};
    result.ctcAppliedTerms = std::vector<std::string>{};
    return result;
}

}  // namespace

// The expectations pin encoder frames as a ceiling division by 1280 samples: 0 gives 0, 1 and 1280
// give 1, and 1281 gives 2. The minimum of 4800 samples at 16000 Hz is 0.3 s, the same limit that
// invalidAudioData's message states.
TEST(ASRConstants, FrameArithmetic) {
    EXPECT_EQ(ASRConstants::calculateEncoderFrames(0), 0);
    EXPECT_EQ(ASRConstants::calculateEncoderFrames(1), 1);
    EXPECT_EQ(ASRConstants::calculateEncoderFrames(1280), 1);
    EXPECT_EQ(ASRConstants::calculateEncoderFrames(1281), 2);
    EXPECT_EQ(ASRConstants::minimumRequiredSamples(16000), 4800);
    // The derived constants are checked against their products, so changing one component without
    // the other fails here.
    EXPECT_EQ(ASRConstants::samplesPerEncoderFrame, ASRConstants::melHopSize * ASRConstants::encoderSubsampling);
    EXPECT_EQ(ASRConstants::maxModelSamples, ASRConstants::sampleRate * ASRConstants::maxDurationSeconds);
    // This is the SentencePiece word-boundary mark U+2581, which the word-grouping cases below
    // also use.
    EXPECT_EQ(ASRConstants::sentencePieceWordBoundary, "\u2581");
}

TEST(ASRConfig, ConcurrencyIsAtLeastOneAndDefaultsHoldTheTable) {
    // Zero and negative concurrency are raised to 1, while positive values are stored unchanged.
    // Streaming `given` into the failure message names the failing input.
    for (auto [given, stored] : std::vector<std::pair<int, int>>{{0, 1}, {-3, 1}, {1, 1}, {8, 8}})
        EXPECT_EQ(ASRConfig(16000, TdtConfig{}, 1024, given, true, 480000, true, false).parallelChunkConcurrency,
                  stored)
            << given;

    // Every default is pinned, so any change to the table has to be made here as well.
    const ASRConfig& config = ASRConfig::defaultConfig();
    EXPECT_EQ(config.sampleRate, 16000);
    EXPECT_EQ(config.encoderHiddenSize, 1024);
    EXPECT_EQ(config.parallelChunkConcurrency, 4);
    EXPECT_TRUE(config.streamingEnabled);
    EXPECT_EQ(config.streamingThreshold, 480000);
    EXPECT_TRUE(config.melChunkContext);
    EXPECT_FALSE(config.dualDecodeArbitration);
    const TdtConfig& tdt = TdtConfig::defaultConfig();
    EXPECT_EQ(config.tdtConfig, tdt);
    EXPECT_TRUE(tdt.includeTokenDuration);
    EXPECT_EQ(tdt.maxSymbolsPerStep, 10);
    EXPECT_EQ(tdt.durationBins, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(tdt.blankId, 8192);
    EXPECT_EQ(tdt.boundarySearchFrames, 20);
    EXPECT_EQ(tdt.maxTokensPerChunk, 150);
    EXPECT_EQ(tdt.consecutiveBlankLimit, 5);
}

// Absent optionals are left out of the JSON rather than written as null, and decoding the four
// keys gives each optional back as absent.
TEST(ASRResult, MinimalResultWritesOnlyItsFourKeys) {
    const ASRResult result = plainResult("hi", 0.1f, 1.5, 0.5);
    const nlohmann::json json = result.toJSON();
    // The comparison is between parsed JSON values, so key order in the literal does not matter.
    EXPECT_EQ(json, nlohmann::json::parse(R"({"text":"hi","confidence":0.1,"duration":1.5,"processingTime":0.5})"));
    const ASRResult decoded = ASRResult::fromJSON(json);
    EXPECT_EQ(decoded, result);
    EXPECT_FALSE(decoded.tokenTimings || decoded.performanceMetrics || decoded.ctcDetectedTerms ||
                 decoded.ctcAppliedTerms);
}

TEST(ASRResult, FullResultRoundTripsWithoutComputedMembers) {
    const ASRResult result = fullResult();
    // The result is dumped and re-parsed so the text form is exercised, not just the in-memory
    // JSON. rtfx and summary are computed from other members and must not appear.
    const nlohmann::json json = nlohmann::json::parse(result.toJSON().dump());
    EXPECT_EQ(ASRResult::fromJSON(json), result);
    EXPECT_FALSE(json.contains("rtfx"));
    EXPECT_FALSE(json["performanceMetrics"].contains("summary"));
    // The float members must dump in their short float form, such as "12.34", and not with the
    // extra digits that widening to double would print.
    EXPECT_EQ(json["performanceMetrics"]["gpuUtilization"].dump(), "12.34");
    EXPECT_EQ(json["tokenTimings"][0]["confidence"].dump(), "0.8");
}

// Decoding errors carry a key path with dots for nesting and brackets for array indices, for
// example tokenTimings[1].tokenId.
TEST(ASRResult, BadDocumentsFailNamingTheKey) {
    const nlohmann::json valid = fullResult().toJSON();
    struct Case {
        std::string name;
        std::function<void(nlohmann::json&)> edit;
        std::string keyPath;
    };
    // The two out-of-range ids are one past INT_MAX and one below INT_MIN. Together with the
    // fractional id, they show that token ids must be integral values within int range.
    const std::vector<Case> cases = {
        {"missing duration", [](auto& j) { j.erase("duration"); }, "duration"},
        {"text as number", [](auto& j) { j["text"] = 3; }, "text"},
        {"confidence as string", [](auto& j) { j["confidence"] = "high"; }, "confidence"},
        {"timings not an array", [](auto& j) { j["tokenTimings"] = 1; }, "tokenTimings"},
        {"fractional token id", [](auto& j) { j["tokenTimings"][1]["tokenId"] = 1.5; }, "tokenTimings[1].tokenId"},
        {"token id beyond int", [](auto& j) { j["tokenTimings"][0]["tokenId"] = 2147483648LL; },
         "tokenTimings[0].tokenId"},
        {"token id below int", [](auto& j) { j["tokenTimings"][0]["tokenId"] = -2147483649LL; },
         "tokenTimings[0].tokenId"},
        {"metrics without rtfx", [](auto& j) { j["performanceMetrics"].erase("rtfx"); }, "performanceMetrics.rtfx"},
        {"term not a string", [](auto& j) { j["ctcAppliedTerms"] = {1}; }, "ctcAppliedTerms[0]"},
    };
    for (const Case& c : cases) {
        nlohmann::json json = valid;
        c.edit(json);
        try {
            ASRResult::fromJSON(json);
            // ADD_FAILURE records the failure without stopping, so the remaining cases still run.
            // Any exception other than DecodingError escapes and fails the test.
            ADD_FAILURE() << c.name << " decoded";
        } catch (const platform::DecodingError& error) {
            EXPECT_EQ(error.keyPath(), c.keyPath) << c.name;
        }
    }
    // These are the accepted boundaries: exactly INT_MIN, and an integral double 7.0 that decodes
    // to 7.
    nlohmann::json extremes = valid;
    extremes["tokenTimings"][0]["tokenId"] = -2147483648LL;
    extremes["tokenTimings"][1]["tokenId"] = 7.0;
    const ASRResult decoded = ASRResult::fromJSON(extremes);
    // INT_MIN is written as -2147483647 - 1 because the literal 2147483648 does not fit in int, so
    // negating it would produce a wider type.
    EXPECT_EQ((*decoded.tokenTimings)[0].tokenId, -2147483647 - 1);
    EXPECT_EQ((*decoded.tokenTimings)[1].tokenId, 7);
}

TEST(ASRResult, RtfxAndRescoring) {
    // rtfx is duration over processing time: 10.0 / 0.5 = 20.
    EXPECT_FLOAT_EQ(plainResult("", 0, 10.0, 0.5).rtfx(), 20.0f);
    const ASRResult original = fullResult();
    // withRescoring replaces the text and both term lists, and passing nullopt clears a list.
    // Timings, metrics and confidence are carried over unchanged.
    const ASRResult cleared = original.withRescoring("new", std::nullopt, std::nullopt);
    EXPECT_EQ(cleared.text, "new");
    EXPECT_FALSE(cleared.ctcDetectedTerms || cleared.ctcAppliedTerms);
    EXPECT_EQ(cleared.tokenTimings, original.tokenTimings);
    EXPECT_EQ(cleared.performanceMetrics, original.performanceMetrics);
    EXPECT_EQ(cleared.confidence, original.confidence);
    const ASRResult rescored =
        original.withRescoring("x", std::vector<std::string>{"a"}, std::vector<std::string>{"b"});
    EXPECT_EQ(rescored.ctcDetectedTerms, std::vector<std::string>{"a"});
    EXPECT_EQ(rescored.ctcAppliedTerms, std::vector<std::string>{"b"});
}

TEST(ASRPerformanceMetrics, Summary) {
    // Times print with three decimals (0.1234 gives 0.123, 0.0005 gives 0.001), RTFx and memory
    // with one (41.66 gives 41.7), and a missing GPU value prints as N/A.
    ASRPerformanceMetrics metrics{0.1234, 1.0, 0.0005, 2.25, 41.66f, 300.04f, std::nullopt};
    EXPECT_EQ(metrics.summary(),
              "Performance Metrics:\n- Preprocessor: 0.123s\n- Encoder: 1.000s\n- Decoder: 0.001s\n- Total: 2.250s\n"
              "- RTFx: 41.7x real-time\n- Peak Memory: 300.0 MB\n- GPU Utilization: N/A");
    metrics.gpuUtilization = 12.34f;
    // A present GPU value prints with one decimal and a percent sign: 12.34 gives 12.3%.
    EXPECT_TRUE(metrics.summary().ends_with("- GPU Utilization: 12.3%"));
}

TEST(ASRError, Descriptions) {
    // Most kinds wrap their detail in a fixed prefix, unsupportedPlatform returns its detail
    // unchanged, and the kinds without arguments have fixed text.
    const std::vector<std::pair<ASRError, std::string>> cases = {
        {ASRError::processingFailed("boom"), "ASR processing failed: boom"},
        {ASRError::unsupportedPlatform("Needs a newer system"), "Needs a newer system"},
        {ASRError::streamingConversionFailed("bad rate"), "Streaming audio conversion failed: bad rate"},
        {ASRError::fileAccessFailed("/tmp/a.wav", "No such file"),
         "Failed to access audio file at /tmp/a.wav: No such file"},
        {ASRError::notInitialized(), "AsrManager not initialized. Call initialize() first."},
        {ASRError::invalidAudioData(), "Invalid audio data provided. Must be at least 300ms of 16kHz audio."},
        {ASRError::modelLoadFailed(), "Failed to load Parakeet CoreML models."},
        {ASRError::modelCompilationFailed(), "CoreML model compilation failed after recovery attempts."},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(std::string(error.what()), text);
    // kind() reports which factory built the error, independently of its message.
    EXPECT_EQ(ASRError::fileAccessFailed("/tmp/a.wav", "x").kind(), ASRError::Kind::fileAccessFailed);
}

TEST(WordTimings, GroupsPiecesIntoWords) {
    using Words = std::vector<WordTiming>;
    struct Case {
        std::string name;
        std::vector<TokenTiming> tokens;
        Words words;
    };
    // Id 0 and confidence 1 are fixed; the expected WordTiming values hold only text, start and
    // end.
    const auto t = [](std::string text, double start, double end) {
        return TokenTiming{std::move(text), 0, start, end, 1};
    };
    // The rules shown are these. A piece starting with U+2581 or a space opens a new word. Any
    // other piece, punctuation included, is appended to the current word and extends its end time.
    // "<blank>", "<pad>" and empty pieces are skipped. For example, "▁Hel" (0 to 0.2) plus "lo"
    // (0.2 to 0.3) gives Hello spanning 0.0 to 0.3. A bare mark yields no word, and trimming
    // removes the mark and a leading tab but keeps a trailing line break.
    const std::vector<Case> cases = {
        {"pieces and punctuation",
         {t("\u2581Hel", 0.0, 0.2), t("lo", 0.2, 0.3), t("\u2581world", 0.4, 0.6), t(".", 0.6, 0.7)},
         {{"Hello", 0.0, 0.3}, {"world.", 0.4, 0.7}}},
        {"empty", {}, {}},
        {"only fillers", {t("<blank>", 0, 1), t("<pad>", 1, 2), t("", 2, 3)}, {}},
        {"leading piece without a mark", {t("lo", 0, 0.1), t("\u2581x", 0.1, 0.2)}, {{"lo", 0, 0.1}, {"x", 0.1, 0.2}}},
        {"lone mark", {t("\u2581", 0, 0.1)}, {}},
        {"space-marked pieces as the recognizer writes them",
         {t(" Hi", 0, 0.1), t("!", 0.1, 0.2), t(" you", 0.3, 0.4)},
         {{"Hi!", 0, 0.2}, {"you", 0.3, 0.4}}},
        {"fillers inside a word are skipped",
         {t("\u2581a", 0, 0.1), t("<blank>", 0.1, 0.2), t("b", 0.2, 0.3)},
         {{"ab", 0, 0.3}}},
        {"trim keeps line breaks", {t("\u2581\tgo\n", 0, 0.1)}, {{"go\n", 0, 0.1}}},
    };
    for (const Case& c : cases) EXPECT_EQ(buildWordTimings(c.tokens), c.words) << c.name;
}
