/*
 * Runs CoherePipeline end to end on CoreML fixture models whose decoders answer scripted ids. The
 * tests cover a single-pass transcribe with either cache element type, how maxNewTokens sets the
 * number of decoder calls, the end token, and the repetition and n-gram rules. They also check the
 * error for each broken model output and for audio too short for a mel frame. Finally,
 * transcribeLong encodes overlapping chunks and merges their ids. Prediction counters are reset
 * before each run whose call count is checked.
 */
#include "Platform/CoreML/MLModel.h"
#include "TestPaths.h"
#include "Vokaline/ASR/Cohere/CohereAsrError.h"
#include "Vokaline/ASR/Cohere/CohereMelSpectrogram.h"
#include "Vokaline/ASR/Cohere/CoherePipeline.h"
#include "Vokaline/Hub/HubTestSupport.h"
#include "Vokaline/Support/FixtureFolders.h"

#include <cmath>
#include <limits>
#include <numeric>

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::thrownBy;
using CohereLanguage = CohereAsrConfig::Language;
using lorvane::testing::cohereFixtures;
using lorvane::testing::cohereRepository;

namespace {

std::vector<float> tone(size_t samples) {
    // A sine of amplitude 0.3 at 0.07 radians per sample.
    std::vector<float> audio(samples);
    for (size_t i = 0; i < samples; ++i) audio[i] = 0.3f * std::sin(static_cast<float>(i) * 0.07f);
    return audio;
}

// The scripted decoders answer these ids (see make_cohere_models.py).
const std::vector<int32_t> firstRow{20, 30, 31, 21, 22, 23, 24};
// Ids 30 and 31 attach é to hello without a space, and 21 to 24 each start a word.
const std::string firstRowText = "hello\u00e9 world one two three";

class CoherePipelineTest : public ::testing::Test {
protected:
    // Empty names choose the fixture repository, and other names pick a folder under Decoders or
    // Encoders. The vocabulary always comes from the repository, and the models run on the CPU.
    static CoherePipeline::LoadedModels models(const std::string& decoder = "",
                                               CohereDecoderVariant variant = CohereDecoderVariant::v2,
                                               const std::string& encoder = "") {
        const auto decoderDir = decoder.empty() ? cohereRepository : cohereFixtures / "Decoders" / decoder;
        const auto encoderDir = encoder.empty() ? cohereRepository : cohereFixtures / "Encoders" / encoder;
        return CoherePipeline::loadModels(encoderDir, decoderDir, cohereRepository, variant,
                                          coreml::MLComputeUnits::cpuOnly);
    }

    // The constructor accepts only 128 bands and hop 160, which the default configuration meets.
    CoherePipeline pipeline{std::make_shared<CohereMelSpectrogram>(CohereMelSpectrogram::Config::cohere())};
};

}  // namespace

TEST_F(CoherePipelineTest, DecodesTheScriptedTextWithEitherCacheType) {
    for (const auto& [decoder, variant] :
         {std::pair{"", CohereDecoderVariant::v2}, std::pair{"float32-v1", CohereDecoderVariant::v1}}) {
        SCOPED_TRACE(decoder);
        const auto loaded = models(decoder, variant);
        // The scripted answer is the same for either language.
        for (const auto language : {CohereLanguage::english, CohereLanguage::korean}) {
            loaded.decoder->resetPredictionCount();
            // The last two arguments are the repetition penalty and the no-repeat n-gram size; 1.0
            // and 0 leave the logits unchanged.
            const auto result = pipeline.transcribe(tone(32000), loaded, language, 50, 1.0f, 0);
            EXPECT_EQ(result.tokenIds, firstRow);
            EXPECT_EQ(result.text, firstRowText);
            // Ten prompt steps, six more ids, then the end token.
            EXPECT_EQ(loaded.decoder->predictionCount(), 17u);
            EXPECT_GT(result.decoderSeconds, 0);
            // The total covers at least the encoder and decoder time.
            EXPECT_GE(result.totalSeconds, result.encoderSeconds + result.decoderSeconds);
        }
    }
}

TEST_F(CoherePipelineTest, StepLimitFollowsMaxNewTokens) {
    // The echo decoder answers consecutive ids from 20 on.
    const auto loaded = models("echo");
    struct Case {
        int maxNewTokens;
        uint64_t calls;
        std::vector<int32_t> ids;
    };
    // 99 ids, 20 to 118: everything a run capped at 108 calls produces.
    std::vector<int32_t> longest(99);
    std::iota(longest.begin(), longest.end(), 20);
    // Calls are 10 prompt steps plus maxNewTokens, capped at 108. A value of 0 gives 10 calls and
    // the one id from the last prompt step, and 2 gives 12 calls and 3 ids. Values near INT_MAX
    // hit the cap without overflow. A negative value cuts the prompt short: −3 stops after 7 calls
    // with no id, and −10 makes no call at all.
    for (const Case& c :
         {Case{0, 10, {20}}, Case{2, 12, {20, 21, 22}}, Case{200, 108, longest}, Case{2147483600, 108, longest},
          Case{std::numeric_limits<int>::max(), 108, longest}, Case{-3, 7, {}}, Case{-10, 0, {}}}) {
        loaded.decoder->resetPredictionCount();
        const auto result = pipeline.transcribe(tone(8000), loaded, CohereLanguage::english, c.maxNewTokens, 1.0f, 0);
        EXPECT_EQ(loaded.decoder->predictionCount(), c.calls) << c.maxNewTokens;
        EXPECT_EQ(result.tokenIds, c.ids) << c.maxNewTokens;
    }
    // −11 is below the floor and is refused, by transcribeLong too.
    const auto refused = thrownBy<CohereAsrError>(
        [&] { pipeline.transcribe(tone(8000), loaded, CohereLanguage::english, -11, 1.0f, 0); });
    EXPECT_EQ(refused.kind(), CohereAsrError::Kind::invalidInput);
    EXPECT_STREQ(refused.what(), "Invalid input: maxNewTokens must be at least -10");
    EXPECT_THROW(pipeline.transcribeLong(tone(8000), loaded, CohereLanguage::english, -11, 1.0f, 0), CohereAsrError);
}

TEST_F(CoherePipelineTest, EndTokenAndHistoryRules) {
    // The eos decoder answers the end token at once, giving no ids and empty text.
    const auto ended = pipeline.transcribe(tone(8000), models("eos"), CohereLanguage::english, 50, 1.0f, 0);
    EXPECT_TRUE(ended.tokenIds.empty());
    EXPECT_EQ(ended.text, "");

    // The history lags the fed token by one: the second 20 is allowed, the third is blocked.
    const auto repeat = models("repeat");
    EXPECT_EQ(pipeline.transcribe(tone(8000), repeat, CohereLanguage::english, 50, 1.0f, 0).tokenIds,
              (std::vector<int32_t>{20, 20, 20}));
    // With n = 1 the third 20 is blocked and id 0 wins.
    EXPECT_EQ(pipeline.transcribe(tone(8000), repeat, CohereLanguage::english, 50, 1.0f, 1).tokenIds,
              (std::vector<int32_t>{20, 20, 0}));
    // A penalty of 2 does not change the winner.
    EXPECT_EQ(pipeline.transcribe(tone(8000), repeat, CohereLanguage::english, 50, 2.0f, 0).tokenIds,
              (std::vector<int32_t>{20, 20, 20}));
}

TEST_F(CoherePipelineTest, ReportsBrokenModelOutputsAndShortAudio) {
    struct Case {
        const char* encoder;
        const char* decoder;
        CohereAsrError::Kind kind;
        const char* message;
    };
    using Kind = CohereAsrError::Kind;
    // Each fixture breaks one output, and the error kind and full message are checked.
    for (const Case& c :
         {Case{"", "no-logits", Kind::decodingFailed, "Decoding failed: Decoder output missing 'logits'"},
          Case{"", "no-cache-out", Kind::decodingFailed, "Decoding failed: Missing updated cache for layer 7"},
          Case{"", "cache-type", Kind::decodingFailed,
               "Decoding failed: Updated cache for layer 3 has an unexpected shape or type"},
          Case{"", "nan-logits", Kind::decodingFailed, "Decoding failed: Decoder output has only NaN logits"},
          Case{"renamed", "", Kind::encodingFailed, "Encoding failed: Encoder output missing 'hidden_states'"},
          Case{"flat", "", Kind::encodingFailed,
               "Encoding failed: Encoder output 'hidden_states' has fewer than two dimensions"}}) {
        const auto error = thrownBy<CohereAsrError>([&] {
            pipeline.transcribe(tone(8000), models(c.decoder, CohereDecoderVariant::v2, c.encoder),
                                CohereLanguage::english, 50, 1.0f, 0);
        });
        EXPECT_EQ(error.kind(), c.kind) << c.message;
        EXPECT_STREQ(error.what(), c.message);
    }

    const auto loaded = models();
    // 159 samples give 159 / 160 = 0 valid frames and are refused before the encoder runs; 160
    // samples give one frame and decode normally.
    const auto tooShort =
        thrownBy<CohereAsrError>([&] { pipeline.transcribe(tone(159), loaded, CohereLanguage::english, 5, 1.0f, 0); });
    EXPECT_EQ(tooShort.kind(), CohereAsrError::Kind::invalidInput);
    EXPECT_STREQ(tooShort.what(), "Invalid input: Audio too short to extract mel features");
    EXPECT_EQ(loaded.encoder->predictionCount(), 0u);
    EXPECT_EQ(pipeline.transcribe(tone(160), loaded, CohereLanguage::english, 50, 1.0f, 0).tokenIds, firstRow);

    // 80 bands are refused when the pipeline is constructed.
    const auto refused = thrownBy<CohereAsrError>([] {
        auto config = CohereMelSpectrogram::Config::cohere();
        config.nMels = 80;
        CoherePipeline(std::make_shared<CohereMelSpectrogram>(config));
    });
    EXPECT_STREQ(refused.what(), "Invalid input: Mel extractor must have 128 bands and hop 160");
}

TEST_F(CoherePipelineTest, LongAudioDecodesOverlappingChunksAndMergesThem) {
    const auto loaded = models();
    // 40 s at 16 kHz is 640000 samples, or 4000 valid frames.
    const auto audio = tone(40 * 16000);

    // The single pass sees the first 3500 frames only.
    const auto single = pipeline.transcribe(audio, loaded, CohereLanguage::english, 50, 1.0f, 0);
    EXPECT_EQ(single.tokenIds, firstRow);

    // [0, 35 s) answers the first row; [30 s, 40 s) has 1000 frames and answers
    // 21 22 23 24 25, whose first four ids overlap the first row's end.
    loaded.encoder->resetPredictionCount();
    loaded.decoder->resetPredictionCount();
    // The merge drops the overlapping 21 22 23 24, so only 25 is appended and the text gains the
    // word four.
    const auto merged = pipeline.transcribeLong(audio, loaded, CohereLanguage::english, 50, 1.0f, 0);
    EXPECT_EQ(merged.tokenIds, (std::vector<int32_t>{20, 30, 31, 21, 22, 23, 24, 25}));
    EXPECT_EQ(merged.text, firstRowText + " four");
    EXPECT_EQ(loaded.encoder->predictionCount(), 2u);
    // The second chunk needs 10 prompt steps, 4 more ids and the end token: 15 calls.
    EXPECT_EQ(loaded.decoder->predictionCount(), 17u + 15u);
    EXPECT_GE(merged.totalSeconds, merged.encoderSeconds + merged.decoderSeconds);

    loaded.encoder->resetPredictionCount();
    // 560000 samples are exactly 35 s, or 3500 frames, so one chunk and one encoder call suffice.
    const auto whole = pipeline.transcribeLong(tone(560000), loaded, CohereLanguage::english, 50, 1.0f, 0);
    EXPECT_EQ(whole.tokenIds, firstRow);
    EXPECT_EQ(loaded.encoder->predictionCount(), 1u);
}
