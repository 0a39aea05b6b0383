/*
 * Checks the speech synthesizer against Core ML fixture models whose outputs are simple functions
 * of their inputs, so every audio sample can be predicted exactly. Each test builds its own model
 * store from a fresh copy of the fixture repository. Some stores swap single model bundles for
 * variants that change an output's type, layout or length. Tests then run infer and check samples,
 * duration, per-model prediction counts and thrown errors. directAudio replays the same four-model
 * pipeline one prediction at a time, so the synthesizer's audio can be compared with it bit for
 * bit. Noise comes either from a constant draw of 0.5 or from a reseeded Mersenne Twister shared
 * by both paths.
 */
#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLModel.h"
#include "Platform/CoreML/MLMultiArray.h"
#include "Vokaline/Hub/HubTestSupport.h"
#include "Vokaline/TTS/Supertonic3/Assets/Supertonic3ModelStore.h"
#include "Vokaline/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.h"
#include "Vokaline/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3MultiArray.h"
#include "Vokaline/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3Error.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3Fixtures.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3VoiceStyle.h"

#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace vokaline;
using coreml::MLComputeUnits;
using lorvane::testing::HubTest;
using lorvane::testing::thrownBy;
namespace fs = std::filesystem;
namespace fixture = lorvane::testing::supertonic3;
using Q = Supertonic3Quantization;
using VE = Supertonic3VectorEstimator;
using Kind = Supertonic3Error::Kind;

namespace {

// The fixture noise with every draw 0.5: cos(π) × sqrt(−2 ln 0.5).
const float noiseValue = cosf(0.5f * 6.283185f) * sqrtf(-2.0f * logf(0.5f));

// Every fixture sample of a frame: latent row 0 plus twice row 143, after the
// fixture estimator's steps (each adds i + 100 T + L to the frames of speech).
float expectedSample(int totalSteps, int frames) {
    // With constant draws of 0.5 the noise is −1 × sqrt(2 ln 2), about −1.177. For 8 steps and 15
    // frames the loop adds 0+1+…+7 = 28 plus 8 × 815 = 6520, giving a latent near 6546.8 and a
    // sample near 19640.
    float latent = noiseValue;
    for (int step = 0; step < totalSteps; ++step) latent += static_cast<float>(step + 100 * totalSteps + frames);
    return 3 * latent;
}

// One output of a prediction made with a fresh provider over `inputs`.
std::shared_ptr<coreml::MLMultiArray> predicted(
    const coreml::MLModel& model, const std::map<std::string, std::shared_ptr<coreml::MLMultiArray>>& inputs,
    const std::string& output) {
    // Each input becomes a feature value keyed by its input name, and the named output is read
    // back as a multi-array.
    std::map<std::string, coreml::MLFeatureValue> features;
    for (const auto& [name, array] : inputs) features.emplace(name, coreml::MLFeatureValue(array));
    return model.prediction(coreml::MLDictionaryFeatureProvider(std::move(features)))
        ->featureValue(output)
        ->multiArrayValue();
}

// A chunk's audio from the four models driven one prediction at a time with
// the fixture's numbers: the latent padded to the estimator's length, refined,
// cut back, voiced and trimmed to the duration.
std::vector<float> directAudio(Supertonic3ModelStore& store, const std::string& text,
                               const Supertonic3VoiceStyle& style, int steps, float speed,
                               const std::function<float()>& noise) {
    using namespace Supertonic3MultiArray;
    // The text is encoded with the fixture processor, and the first row of ids and mask is shaped
    // to the fixed 128-token text tensors the models take.
    const auto encoded = fixture::processor().encode({text}, {"en"});
    const std::vector<std::int32_t> ids(encoded.ids[0].begin(), encoded.ids[0].end());
    const auto textIds = makeInt32(ids, {1, 128});
    const auto textMask = makeFloat32(encoded.mask[0][0], {1, 1, 128});
    const auto styleTtl = makeFloat32(style.ttlValues, {1, 50, 256});
    const auto styleDp = makeFloat32(style.dpValues, {1, 8, 16});
    // The predicted duration is divided by speed and floored at 0.05 seconds; only the first
    // element of the duration output is used.
    const float duration =
        std::max(extractFloats(*predicted(*store.durationPredictor(),
                                          {{"text_ids", textIds}, {"text_mask", textMask}, {"style_dp", styleDp}},
                                          "duration"))[0] /
                     speed,
                 0.05f);
    const auto embedding = predicted(
        *store.textEncoder(), {{"text_ids", textIds}, {"text_mask", textMask}, {"style_ttl", styleTtl}}, "text_emb");
    // Noise is sampled with the default config numbers (44100 Hz, chunk 512, compress 6, latent
    // dim 24), giving 144 rows of noisy.length frames each, stored row after row.
    const auto noisy = Supertonic3LatentSampler::sampleNoisyLatent({duration}, 44100, 512, 6, 24, noise);
    // The store picks the estimator for this length; the padded width is what the estimator's
    // tensors must have, and for a dynamic estimator it is the frame count itself.
    const auto [estimator, padded] = store.vectorEstimator(noisy.length);
    const auto frames = static_cast<std::size_t>(noisy.length);
    const auto width = static_cast<std::size_t>(padded);
    std::vector<float> latentValues(144 * width, 0.0f);
    std::vector<float> maskValues(width, 0.0f);
    // Each of the 144 rows is copied to the start of a row of the padded buffer, leaving the tail
    // zero; the mask is likewise zero past the real frames.
    for (std::size_t row = 0; row < 144; ++row)
        std::copy_n(noisy.noisyLatent.begin() + static_cast<std::ptrdiff_t>(row * frames), frames,
                    latentValues.begin() + static_cast<std::ptrdiff_t>(row * width));
    std::copy(noisy.latentMask.begin(), noisy.latentMask.end(), maskValues.begin());
    auto latent = makeFloat32(latentValues, {1, 144, padded});
    const auto latentMask = makeFloat32(maskValues, {1, 1, padded});
    const auto totalStep = makeFloat32({static_cast<float>(steps)}, {1});
    // Each step feeds the previous denoised latent back in, with the step index and the total as
    // one-element tensors; with zero steps the noise goes straight to the vocoder.
    for (int step = 0; step < steps; ++step) {
        latentValues = extractFloats(*predicted(*estimator,
                                                {{"noisy_latent", latent},
                                                 {"text_emb", embedding},
                                                 {"style_ttl", styleTtl},
                                                 {"latent_mask", latentMask},
                                                 {"text_mask", textMask},
                                                 {"current_step", makeFloat32({static_cast<float>(step)}, {1})},
                                                 {"total_step", totalStep}},
                                                "denoised_latent"));
        latent = makeFloat32(latentValues, {1, 144, padded});
    }
    // Only the first `frames` columns of each row are kept, undoing the padding before the
    // vocoder.
    std::vector<float> kept(144 * frames);
    for (std::size_t row = 0; row < 144; ++row)
        std::copy_n(latentValues.begin() + static_cast<std::ptrdiff_t>(row * width), frames,
                    kept.begin() + static_cast<std::ptrdiff_t>(row * frames));
    auto samples =
        extractFloats(*predicted(*store.vocoder(), {{"latent", makeFloat32(kept, {1, 144, noisy.length})}}, "wav"));
    // The waveform is cut to duration × 44100 samples but never lengthened, so a shorter vocoder
    // output stays whole.
    samples.resize(std::min(samples.size(), static_cast<std::size_t>(duration * 44100.0f)));
    return samples;
}

// Shared setup for the synthesizer tests; `stores` numbers each store's folder, so every store
// loads its own copy of the repository and bundle replacements never reach another store.
class Supertonic3SynthesizerTest : public HubTest {
protected:
    // A store over a copy of the repository with the given bundles replaced by variants.
    std::shared_ptr<Supertonic3ModelStore> store(
        VE option, const std::vector<std::pair<std::string, std::string>>& replaced = {}) {
        const fs::path root = models.path() / std::to_string(stores++);
        const fs::path folder = fixture::copyRepository(root);
        for (const auto& [bundle, variant] : replaced) fixture::replaceBundle(folder, bundle, variant);
        // The store runs on all compute units with the requested estimator option and is loaded
        // before it is returned.
        auto loaded = std::make_shared<Supertonic3ModelStore>(root, MLComputeUnits::all, option);
        loaded->loadIfNeeded();
        return loaded;
    }
    // Synthesizers built here draw every noise value as 0.5, so each latent element starts at
    // noiseValue.
    static Supertonic3Synthesizer synthesizer(std::shared_ptr<Supertonic3ModelStore> store) {
        return Supertonic3Synthesizer(std::move(store), fixture::processor(), fixture::halfDraw);
    }
    static void expectAll(const std::vector<float>& samples, float value, float tolerance = 0.01f) {
        // ASSERT_NEAR stops at the first sample out of tolerance, and the streamed index names it.
        for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_NEAR(samples[i], value, tolerance) << i;
    }

    int stores = 0;
};

}  // namespace

// One second at 44100 Hz is 44100 samples; at 3072 samples per frame that needs ceil(14.36) = 15
// frames, padded to the 128 bucket. Eight steps mean eight estimator predictions, while the other
// three models each predict once.
TEST_F(Supertonic3SynthesizerTest, RunsEveryStepOnThePaddedLatentAndTrimsToTheDuration) {
    const auto bucketed = store(VE::aneBucketed(Q::int4));
    const auto result = synthesizer(bucketed).infer("Hello there", "en", fixture::voiceStyle(1.0f), 8, 1.0f);
    EXPECT_EQ(result.duration, 1.0f);
    ASSERT_EQ(result.samples.size(), 44100u);  // 15 frames of 3072 samples, cut to one second
    expectAll(result.samples, expectedSample(8, 15));
    // Asking the store again for length 15 gives the bucket model the synthesizer used, so its
    // prediction count can be read.
    const auto estimator = bucketed->vectorEstimator(15);
    EXPECT_EQ(estimator.paddedLength, 128);
    EXPECT_EQ(estimator.model->predictionCount(), 8u);
    EXPECT_EQ(bucketed->durationPredictor()->predictionCount(), 1u);
    EXPECT_EQ(bucketed->textEncoder()->predictionCount(), 1u);
    EXPECT_EQ(bucketed->vocoder()->predictionCount(), 1u);

    // The dynamic estimators take the latent unpadded and give the same audio.
    for (const auto& option : {VE::dynamic(Q::int8), VE::fp16Dynamic()})
        EXPECT_EQ(synthesizer(store(option)).infer("Hello there", "en", fixture::voiceStyle(1.0f), 8, 1.0f).samples,
                  result.samples);

    // No steps: the vocoder hears the noise itself; the bucket is still chosen.
    const auto noSteps = synthesizer(bucketed).infer("Hello", "en", fixture::voiceStyle(0.5f), 0, 1.0f);
    // Half a second is 22050 samples over 8 frames, still in the 128 bucket. The estimator count
    // staying at 8 shows zero steps made no estimator prediction, and each sample is three times
    // the raw noise.
    EXPECT_EQ(noSteps.samples.size(), 22050u);
    expectAll(noSteps.samples, 3 * noiseValue, 1e-5f);
    EXPECT_EQ(estimator.model->predictionCount(), 8u);
    // A 40 second duration is 1764000 samples, or 575 frames, more than the largest bucket of 512,
    // so the bucketed estimator refuses it.
    const auto tooLong =
        thrownBy<Supertonic3Error>([&] { synthesizer(bucketed).infer("Hi", "en", fixture::voiceStyle(40), 0, 1); });
    EXPECT_EQ(tooLong.underlying(), "latent length 575 exceeds largest ANE bucket 512; use a dynamic VectorEstimator");
}

// Random text and style values, per-case seeds and a mix of estimators, durations, step counts,
// speeds and variant bundles compare the synthesizer with directAudio by exact float equality.
TEST_F(Supertonic3SynthesizerTest, AudioEqualsTheModelsDrivenDirectlyBitForBit) {
    std::mt19937 random(126);
    std::uniform_real_distribution<float> spread(-1.0f, 1.0f);
    Supertonic3VoiceStyle style = fixture::voiceStyle(0);
    for (float& value : style.ttlValues) value = spread(random);
    std::string text;
    // Two hundred random lowercase letters with a space after the first and after every seventh
    // letter, 229 characters in all.
    for (int i = 0; i < 200; ++i) {
        text += static_cast<char>('a' + random() % 26);
        if (i % 7 == 0) text += ' ';
    }
    struct Case {
        VE option;
        float duration;
        int steps;
        float speed;
        std::vector<std::pair<std::string, std::string>> replaced;
    };
    // Bucketed estimators pad 39 frames to 128 and 130 to 256; dynamic ones
    // take them as they are; the variants give the steps' output with padded
    // rows and in half precision.
    const std::vector<Case> cases = {
        {VE::aneBucketed(Q::int4), 2.7f, 8, 1.0f, {}},
        {VE::aneBucketed(Q::int8), 9.0f, 5, 1.0f, {}},
        {VE::aneBucketed(Q::int4), 2.7f, 0, 1.3f, {}},
        {VE::dynamic(Q::int8), 2.7f, 8, 1.0f, {}},
        {VE::dynamic(Q::int4), 4.1f, 33, 0.7f, {}},
        {VE::aneBucketed(Q::int4),
         2.7f,
         7,
         1.0f,
         {{"VectorEstimatorVariants/VectorEstimator_L128_int4.mlmodelc", "VectorEstimatorPadded"}}},
        {VE::fp16Dynamic(), 2.7f, 6, 1.0f, {{"VectorEstimator.mlmodelc", "VectorEstimatorFloat16"}}}};
    for (const auto& [option, duration, steps, speed, replaced] : cases) {
        const auto loaded = store(option, replaced);
        // The fixture duration predictor returns the first style_dp value, so this sets each
        // case's predicted duration; 2.7 s is 119070 samples, or 39 frames, and 9.0 s is 130
        // frames.
        style.dpValues[0] = duration;
        // Both paths reseed the generator with one seed drawn per case, so they consume the
        // identical noise sequence. Shifting out 8 bits leaves 24, which scaled by 2^-24 gives an
        // exact float in [0, 1).
        const unsigned seed = random();
        std::mt19937 draws(seed);
        const auto synthesized = Supertonic3Synthesizer(loaded, fixture::processor(), [&] {
                                     return static_cast<float>(draws() >> 8) * 0x1p-24f;
                                 }).infer(text, "en", style, steps, speed);
        draws.seed(seed);
        const auto direct = directAudio(*loaded, text, style, steps, speed,
                                        [&] { return static_cast<float>(draws() >> 8) * 0x1p-24f; });
        // An empty direct result would make the equality below pass without checking any audio.
        ASSERT_FALSE(direct.empty());
        EXPECT_EQ(synthesized.samples, direct) << duration << " s, " << steps << " steps";
    }
}

// Speed is floored at 0.05 before dividing: speed 0 or −1 turns a 1 s prediction into 1 / 0.05 =
// 20 s. Any result below 0.05 s, including NaN, becomes 0.05 s, which is 2205 samples.
TEST_F(Supertonic3SynthesizerTest, SpeedScalesThePredictedDurationWithinLimits) {
    const auto loaded = store(VE::dynamic(Q::int4));
    const auto speak = synthesizer(loaded);
    struct Case {
        float predicted;
        float speed;
        float duration;
    };
    const std::vector<Case> cases = {{1.0f, 2.0f, 0.5f},
                                     {1.0f, 0.0f, 20.0f},
                                     {1.0f, -1.0f, 20.0f},
                                     {0.001f, 1.0f, 0.05f},
                                     {std::nanf(""), 1.0f, 0.05f}};
    for (const auto& [predicted, speed, duration] : cases) {
        const auto result = speak.infer("Hi", "en", fixture::voiceStyle(predicted), 1, speed);
        EXPECT_FLOAT_EQ(result.duration, duration) << predicted << " at " << speed;
        EXPECT_EQ(result.samples.size(), static_cast<std::size_t>(duration * 44100)) << predicted << " at " << speed;
    }

    // Durations that are too long are refused by the duration_predictor stage. Forty seconds at
    // speed 0.01 is divided by the floored 0.05 to give 800, and the largest float divided by 0.05
    // overflows to infinity.
    const std::vector<std::tuple<float, float, std::string>> refused = {
        {700.0f, 1.0f, "duration 700.00 out of range"},
        {40.0f, 0.01f, "duration 800.00 out of range"},
        {std::numeric_limits<float>::infinity(), 1.0f, "duration inf out of range"},
        {std::numeric_limits<float>::max(), 0.01f, "duration inf out of range"},  // overflows at speed 0.05
    };
    // The accepted cases above ran the text encoder, so its count is reset before checking that
    // refusals never reach it.
    loaded->textEncoder()->resetPredictionCount();
    for (const auto& [predicted, speed, message] : refused) {
        const auto error =
            thrownBy<Supertonic3Error>([&] { speak.infer("Hi", "en", fixture::voiceStyle(predicted), 1, speed); });
        EXPECT_EQ(error.text(), "duration_predictor");
        EXPECT_EQ(error.underlying(), message);
    }
    EXPECT_EQ(loaded->textEncoder()->predictionCount(), 0u) << "refused before the text encoder";
}

// Variant bundles whose estimator output is padded, or whose duration comes in half precision,
// must give the same samples as the plain models; a half-precision estimator only comes within a
// tolerance.
TEST_F(Supertonic3SynthesizerTest, OutputsOfOtherTypesAndLayoutsGiveTheSameAudio) {
    const auto plain =
        synthesizer(store(VE::aneBucketed(Q::int4))).infer("Same", "en", fixture::voiceStyle(1.0f), 8, 1.0f);
    const std::string bucket = "VectorEstimatorVariants/VectorEstimator_L128_int4.mlmodelc";
    const auto padded = synthesizer(store(VE::aneBucketed(Q::int4), {{bucket, "VectorEstimatorPadded"}}))
                            .infer("Same", "en", fixture::voiceStyle(1.0f), 8, 1.0f);
    EXPECT_EQ(padded.samples, plain.samples);
    const auto halfDuration =
        synthesizer(store(VE::aneBucketed(Q::int4), {{"DurationPredictor.mlmodelc", "DurationPredictorFloat16"}}))
            .infer("Same", "en", fixture::voiceStyle(1.0f), 8, 1.0f);
    EXPECT_EQ(halfDuration.samples, plain.samples);
    const auto halfLatent =
        synthesizer(store(VE::fp16Dynamic(), {{"VectorEstimator.mlmodelc", "VectorEstimatorFloat16"}}))
            .infer("Same", "en", fixture::voiceStyle(1.0f), 8, 1.0f);
    ASSERT_EQ(halfLatent.samples.size(), plain.samples.size());
    // Half precision spaces values near 6548 four apart, and the vocoder's sum of three rows
    // widens that error, hence a tolerance of 16.
    expectAll(halfLatent.samples, expectedSample(8, 15), 16.0f);  // half precision near 6548

    const auto shorter = synthesizer(store(VE::dynamic(Q::int8), {{"Vocoder.mlmodelc", "VocoderShort"}}))
                             .infer("Short", "en", fixture::voiceStyle(1.0f), 2, 1.0f);
    EXPECT_EQ(shorter.samples.size(), 15000u) << "a shorter waveform is returned whole";
    const auto empty = synthesizer(store(VE::dynamic(Q::int8), {{"Vocoder.mlmodelc", "VocoderEmpty"}}))
                           .infer("Empty", "en", fixture::voiceStyle(1.0f), 2, 1.0f);
    // An empty waveform comes back empty, while the reported duration stays at the predicted one
    // second.
    EXPECT_TRUE(empty.samples.empty());
    EXPECT_EQ(empty.duration, 1.0f);
}

// Reshape keeps a Float32 array already in the requested shape and makes a new array for a new
// shape. It converts Float16 input to Float32 and throws invalidTensorShape with the element count
// when counts differ.
TEST_F(Supertonic3SynthesizerTest, ReshapeKeepsFloat32ArraysAndConvertsTheRest) {
    const auto floats = Supertonic3MultiArray::makeFloat32({1, 2, 3, 4, 5, 6}, {1, 2, 3});
    // EXPECT_EQ on shared pointers compares addresses, so this requires the identical array
    // object, not a copy.
    EXPECT_EQ(Supertonic3Synthesizer::reshape(floats, {1, 2, 3}), floats);
    const auto regrouped = Supertonic3Synthesizer::reshape(floats, {1, 3, 2});
    EXPECT_NE(regrouped, floats);
    EXPECT_EQ(regrouped->shape(), (std::vector<std::int64_t>{1, 3, 2}));
    auto halves = std::make_shared<coreml::MLMultiArray>(std::vector<std::int64_t>{1, 2, 3},
                                                         coreml::MLMultiArrayDataType::Float16);
    // Only element 5 is set, and the others are expected to read back as zero.
    halves->setValue(5, 2.5);
    const auto converted = Supertonic3Synthesizer::reshape(halves, {1, 2, 3});
    EXPECT_EQ(converted->dataType(), coreml::MLMultiArrayDataType::Float32);
    EXPECT_EQ(Supertonic3MultiArray::extractFloats(*converted), (std::vector<float>{0, 0, 0, 0, 0, 2.5f}));
    EXPECT_STREQ(thrownBy<Supertonic3Error>([&] {
                     Supertonic3Synthesizer::reshape(floats, {1, 144, 128});
                 }).what(),
                 "Supertonic3 vector_estimator tensor shape mismatch: expected [1, 144, 128], got count=6");
}

// A missing output in any of the four stages is reported as inferenceFailed, with the stage name
// in text() and the missing output named in the message.
TEST_F(Supertonic3SynthesizerTest, ModelFailuresNameTheirStage) {
    const std::vector<std::tuple<std::string, std::string, std::string, std::string>> missing = {
        {"DurationPredictor.mlmodelc", "DurationPredictorNoOutput", "duration_predictor", "missing 'duration' output"},
        {"TextEncoder.mlmodelc", "TextEncoderNoOutput", "text_encoder", "missing 'text_emb' output"},
        {"VectorEstimatorVariants/VectorEstimator_int8.mlmodelc", "VectorEstimatorNoOutput", "vector_estimator",
         "missing 'denoised_latent' output"},
        {"Vocoder.mlmodelc", "VocoderNoOutput", "vocoder", "missing 'wav' output"},
    };
    for (const auto& [bundle, variant, stage, message] : missing) {
        const auto error = thrownBy<Supertonic3Error>([&] {
            synthesizer(store(VE::dynamic(Q::int8), {{bundle, variant}}))
                .infer("Hi", "en", fixture::voiceStyle(1), 2, 1);
        });
        EXPECT_EQ(error.kind(), Kind::inferenceFailed) << variant;
        EXPECT_EQ(error.text(), stage);
        EXPECT_EQ(error.underlying(), message);
    }

    const auto shortStep = thrownBy<Supertonic3Error>([&] {
        synthesizer(store(VE::aneBucketed(Q::int4),
                          {{"VectorEstimatorVariants/VectorEstimator_L128_int4.mlmodelc", "VectorEstimatorShort"}}))
            .infer("Hi", "en", fixture::voiceStyle(1), 2, 1);
    });
    // The short variant yields 18000 values where the 128 bucket needs 144 × 128 = 18432.
    EXPECT_STREQ(shortStep.what(),
                 "Supertonic3 vector_estimator tensor shape mismatch: expected [1, 144, 128], got count=18000");

    const auto loaded = store(VE::dynamic(Q::int8));
    auto shortStyle = fixture::voiceStyle(1);
    // Dropping one ttl value leaves 12799 of the 50 × 256 = 12800 elements, which is reported as a
    // tensor shape error on the style_ttl shape.
    shortStyle.ttlValues.pop_back();
    const auto shortTtl = thrownBy<Supertonic3Error>([&] { synthesizer(loaded).infer("Hi", "en", shortStyle, 2, 1); });
    EXPECT_EQ(shortTtl.text(), "tensor");
    EXPECT_EQ(shortTtl.expected(), "[1, 50, 256]");
    EXPECT_EQ(shortTtl.got(),
              "len=12799 (Supertonic3 makeFloat32 tensor shape mismatch: expected 12800 (shape "
              "[1, 50, 256]), got 12799)");

    const auto refused = thrownBy<Supertonic3Error>([&] {
        synthesizer(store(VE::dynamic(Q::int8), {{"Vocoder.mlmodelc", "VocoderInt32Latent"}}))
            .infer("Hi", "en", fixture::voiceStyle(1), 2, 1);
    });
    EXPECT_EQ(refused.text(), "vocoder");
    // Only the word latent is required somewhere in the vocoder's message.
    EXPECT_NE(refused.underlying().find("latent"), std::string::npos) << refused.underlying();

    // Negative steps and the uppercase language code are both refused before any prediction. The
    // duration predictor's count of zero also covers the short-style call above, so input tensors
    // are built before the duration predictor runs.
    EXPECT_STREQ(thrownBy<Supertonic3Error>([&] {
                     synthesizer(loaded).infer("Hi", "en", fixture::voiceStyle(1), -1, 1);
                 }).what(),
                 "Supertonic3 vector_estimator inference failed: total steps -1 must not be negative");
    EXPECT_EQ(
        thrownBy<Supertonic3Error>([&] { synthesizer(loaded).infer("Hi", "EN", fixture::voiceStyle(1), 1, 1); }).kind(),
        Kind::unsupportedLanguage);
    EXPECT_EQ(loaded->durationPredictor()->predictionCount(), 0u);

    // After unload, infer refuses with notInitialized rather than running any model.
    loaded->unload();
    EXPECT_EQ(
        thrownBy<Supertonic3Error>([&] { synthesizer(loaded).infer("Hi", "en", fixture::voiceStyle(1), 1, 1); }).kind(),
        Kind::notInitialized);
}
