/*
 * Tests the unified Parakeet front end: the streaming context presets and the checks in
 * `UnifiedConfig::validate`, the mel extractor's per-bin normalisation, and the feature providers
 * that hand arrays to the models by name. The extractor tests use a reference built from
 * `AudioMelSpectrogram` on the same window. That reference normalises each bin over the valid
 * frames only and expects zeros everywhere after them. A valid count of n samples gives n / 160
 * frames (rounded down), and a window of W samples gives W / 160 + 1 frames in total.
 */
#include "Platform/CoreML/MLMultiArray.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/Unified/UnifiedConfig.h"
#include "Vokaline/ASR/Parakeet/Unified/UnifiedFeatureProviders.h"
#include "Vokaline/ASR/Parakeet/Unified/UnifiedMelExtractor.h"
#include "Vokaline/Shared/AudioMelSpectrogram.h"

#include <cmath>

#include <gtest/gtest.h>

using namespace vokaline;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

namespace {

// Returns `count` samples where only the first `audible` carry a mix of two sines; the rest stay
// zero, so the tail acts as padding that must not leak into the statistics.
std::vector<float> speechLike(size_t count, size_t audible) {
    std::vector<float> window(count, 0.0f);
    for (size_t i = 0; i < audible; ++i)
        window[i] = 0.3f * std::sin(static_cast<float>(i) * 0.05f) + 0.1f * std::sin(static_cast<float>(i) * 0.9f);
    return window;
}

// Reads the single length value straight from the buffer, so it depends on `melLength` being
// Int32, which the tests check next to it.
int32_t lengthOf(const UnifiedMelExtractor::Features& features) {
    return *static_cast<const int32_t*>(features.melLength->dataPointer());
}

// Every element of "mel" as frames × bins (element (0, m, t) at [t][m]).
std::vector<std::vector<float>> framesOf(const MLMultiArray& mel) {
    const int64_t bins = mel.shape()[1];
    const int64_t frames = mel.shape()[2];
    std::vector<std::vector<float>> result(frames, std::vector<float>(bins));
    for (int64_t m = 0; m < bins; ++m)
        for (int64_t t = 0; t < frames; ++t) result[t][m] = static_cast<float>(mel.value({0, m, t}));
    return result;
}

}  // namespace

// In each preset, the expected sample counts are frame counts times 1280, and the suffix reads
// left_chunk_right. For 2080 ms, the window is (70 + 13 + 13) × 1280 = 122880, and chunk and right
// context are each 13 × 1280 = 16640. The latency is (chunk + right) × 80 ms, so (13 + 13) × 80 =
// 2080.
TEST(UnifiedConfig, TheFourStreamingContexts) {
    struct Case {
        UnifiedConfig config;
        int64_t windowSamples, latencyMs, chunkSamples, rightSamples;
        const char* suffix;
    };
    for (const Case& c : {Case{UnifiedConfig::latency2080ms(), 122880, 2080, 16640, 16640, "70_13_13"},
                          Case{UnifiedConfig::latency1120ms(), 107520, 1120, 8960, 8960, "70_7_7"},
                          Case{UnifiedConfig::latency640ms(), 99840, 640, 8960, 1280, "70_7_1"},
                          Case{UnifiedConfig::latency320ms(), 94720, 320, 2560, 2560, "70_2_2"}}) {
        SCOPED_TRACE(c.suffix);
        EXPECT_EQ(c.config.windowSamples(), c.windowSamples);
        EXPECT_EQ(c.config.latencyMs(), c.latencyMs);
        EXPECT_EQ(c.config.chunkSamples(), c.chunkSamples);
        EXPECT_EQ(c.config.rightSamples(), c.rightSamples);
        EXPECT_EQ(c.config.contextSuffix(), c.suffix);
        EXPECT_NO_THROW(c.config.validate());
        EXPECT_EQ(c.config.blankIdx, 1024);
        EXPECT_EQ(c.config.decoderHidden, 640);
    }
    // A default-constructed config must equal the 2080 ms preset field for field.
    EXPECT_EQ(UnifiedConfig{}, UnifiedConfig::latency2080ms());
}

// Each case breaks one field of an otherwise default config, and the error text must name that
// field and its value. The last three cases are positive or large values, so `validate` must check
// ranges and sizes, not just signs.
TEST(UnifiedConfig, ValidateNamesTheFieldOutOfRange) {
    struct Case {
        int64_t UnifiedConfig::*field;
        int64_t value;
        const char* message;
    };
    const Case cases[] = {
        {&UnifiedConfig::chunkFrames, 0, "chunkFrames = 0"},
        {&UnifiedConfig::leftFrames, -1, "leftFrames = -1"},
        {&UnifiedConfig::rightFrames, -2, "rightFrames = -2"},
        {&UnifiedConfig::sampleRate, 0, "sampleRate = 0"},
        {&UnifiedConfig::frameSamples, 0, "frameSamples = 0"},
        {&UnifiedConfig::melFeatures, 0, "melFeatures = 0"},
        {&UnifiedConfig::decoderLayers, 0, "decoderLayers = 0"},
        {&UnifiedConfig::decoderHidden, -640, "decoderHidden = -640"},
        {&UnifiedConfig::blankIdx, -1, "blankIdx = -1"},
        {&UnifiedConfig::blankIdx, int64_t{1} << 31, "blankIdx = 2147483648"},
        {&UnifiedConfig::maxSymbolsPerFrame, -1, "maxSymbolsPerFrame = -1"},
        {&UnifiedConfig::leftFrames, INT64_MAX - 20, "leftFrames = 9223372036854775787"},
        {&UnifiedConfig::frameSamples, INT64_MAX / 100, "frameSamples = 92233720368547758"},
    };
    for (const Case& c : cases) {
        UnifiedConfig config;
        // Applies the case through a pointer to member, so one loop covers fields of any name.
        config.*c.field = c.value;
        try {
            config.validate();
            ADD_FAILURE() << c.message << " was accepted";
        } catch (const ASRError& error) {
            EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
            EXPECT_EQ(std::string(error.what()),
                      std::string("ASR processing failed: Invalid UnifiedConfig: ") + c.message);
        }
    }
}

TEST(UnifiedMelExtractor, WindowsOfAtMostOneValidFrameAreAllZero) {
    // 128 bins over 122880 samples: 122880 / 160 = 768, plus one, gives 769 frames.
    UnifiedMelExtractor extractor(128, 122880);
    ASSERT_EQ(extractor.totalFrames(), 769);
    const auto window = speechLike(122880, 122880);
    // 0, 159 and -5 all give a length of 0, so a negative count counts as none and a partial hop
    // counts as no frame. 160 gives exactly 1 frame.
    for (int64_t valid : {int64_t{0}, int64_t{159}, int64_t{-5}, int64_t{160}}) {
        const auto features = extractor.features(window, valid);
        EXPECT_EQ(features.mel->shape(), (std::vector<int64_t>{1, 128, 769}));
        EXPECT_EQ(features.mel->dataType(), MLMultiArrayDataType::Float32);
        EXPECT_EQ(features.melLength->shape(), std::vector<int64_t>{1});
        EXPECT_EQ(features.melLength->dataType(), MLMultiArrayDataType::Int32);
        EXPECT_EQ(lengthOf(features), valid == 160 ? 1 : 0) << valid;
        // One valid frame normalises to 0 in every bin (no deviation over 1e-5).
        for (const auto& frame : framesOf(*features.mel))
            for (float value : frame) ASSERT_EQ(value, 0.0f) << valid;
    }
    // A zero bin count is refused at construction.
    EXPECT_THROW(UnifiedMelExtractor(0, 122880), ASRError);
}

// The window sizes and counts give these frame numbers. `offline` makes a 240000-sample window:
// 1501 frames, of which 1500 are valid. 122880 fully valid gives 768 of 769. 50000 valid gives 312
// frames, because 312.5 rounds down.
TEST(UnifiedMelExtractor, NormalisesEachBinOverTheValidFramesOnly) {
    struct Case {
        int64_t windowSamples, validCount, totalFrames, validFrames;
    };
    for (const Case& c :
         {Case{240000, 240000, 1501, 1500}, Case{122880, 122880, 769, 768}, Case{122880, 50000, 769, 312}}) {
        SCOPED_TRACE(c.validCount);
        UnifiedMelExtractor extractor =
            c.windowSamples == 240000 ? UnifiedMelExtractor::offline(128) : UnifiedMelExtractor(128, c.windowSamples);
        ASSERT_EQ(extractor.totalFrames(), c.totalFrames);
        const auto window = speechLike(static_cast<size_t>(c.windowSamples), static_cast<size_t>(c.validCount));
        const auto features = extractor.features(window, c.validCount);
        ASSERT_EQ(lengthOf(features), c.validFrames);
        const auto frames = framesOf(*features.mel);

        // The reference over the engine's own frames, in single precision.
        AudioMelSpectrogram engine;
        // Computes the raw mel with centre padding and a frame count forced to match the
        // extractor's total, so frame t lines up on both sides.
        const auto raw = engine.computeFlatTransposed(window, 0.0f, AudioMelSpectrogram::PaddingMode::center,
                                                      static_cast<int>(c.totalFrames));
        for (int64_t m = 0; m < 128; ++m) {
            float sum = 0;
            for (int64_t t = 0; t < c.validFrames; ++t) sum += raw.mel[t * 128 + m];
            const float mean = sum / static_cast<float>(c.validFrames);
            float squares = 0;
            for (int64_t t = 0; t < c.validFrames; ++t) {
                const float deviation = raw.mel[t * 128 + m] - mean;
                squares += deviation * deviation;
            }
            // Uses the sample deviation (divided by n − 1) plus 1e-5. With a single valid frame
            // this would divide by zero, which is why the one-frame case is tested on its own
            // above.
            const float spread = std::sqrt(squares / static_cast<float>(c.validFrames - 1)) + 1e-5f;
            for (int64_t t = 0; t < c.totalFrames; ++t) {
                if (t >= c.validFrames) {
                    ASSERT_EQ(frames[t][m], 0.0f) << "frame " << t << ", bin " << m;
                    continue;
                }
                const float expected = (raw.mel[t * 128 + m] - mean) / spread;
                // The tolerance is relative for large values and absolute (1e-4) near zero.
                ASSERT_NEAR(frames[t][m], expected, 1e-4f * std::max(1.0f, std::abs(expected)))
                    << "frame " << t << ", bin " << m;
            }
        }
    }
}

// Each provider must answer exactly its own input names with the very arrays it was built from,
// compared by pointer. Any other name, including one that belongs to a sibling provider, gives
// `nullopt`.
TEST(UnifiedFeatureProviders, AnswerTheirOwnNamesWithTheirArrays) {
    const auto array = [] {
        return std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::Int32);
    };
    const auto mel = array(), length = array(), targets = array(), targetLength = array(), h = array(), c = array(),
               encoderStep = array(), decoderStep = array();
    const UnifiedEncoderFeatureProvider encoder(mel, length);
    const UnifiedDecoderFeatureProvider decoder(targets, targetLength, h, c);
    const UnifiedJointDecisionFeatureProvider joint(encoderStep, decoderStep);
    struct Case {
        const coreml::MLFeatureProvider* provider;
        const char* name;
        std::shared_ptr<MLMultiArray> expected;
    };
    for (const Case& k :
         {Case{&encoder, "mel", mel}, Case{&encoder, "mel_length", length}, Case{&decoder, "targets", targets},
          Case{&decoder, "target_length", targetLength}, Case{&decoder, "h_in", h}, Case{&decoder, "c_in", c},
          Case{&joint, "encoder_step", encoderStep}, Case{&joint, "decoder_step", decoderStep},
          Case{&encoder, "targets", nullptr}, Case{&decoder, "h_out", nullptr}, Case{&joint, "encoder", nullptr}}) {
        const auto value = k.provider->featureValue(k.name);
        if (!k.expected) {
            EXPECT_EQ(value, std::nullopt) << k.name;
            continue;
        }
        ASSERT_TRUE(value) << k.name;
        EXPECT_EQ(value->multiArrayValue(), k.expected) << k.name;
    }
    EXPECT_EQ(encoder.featureNames(), (std::set<std::string>{"mel", "mel_length"}));
    EXPECT_EQ(decoder.featureNames(), (std::set<std::string>{"targets", "target_length", "h_in", "c_in"}));
    EXPECT_EQ(joint.featureNames(), (std::set<std::string>{"encoder_step", "decoder_step"}));
}
