#include "Vokaline/ASR/Parakeet/Export/ParakeetExportFeatures.h"
#include "Vokaline/Support/FrontEndReferences.h"

#include <gtest/gtest.h>

using namespace vokaline;
using vokaline::test::frontEndReference;
using vokaline::test::largestDifference;

namespace {

constexpr double exportTolerance = 1e-4;

void expectExportFeaturesMatch(const ParakeetExportFeatures& features, const std::string& referenceName,
                               size_t validLength) {
    SCOPED_TRACE(referenceName);
    const std::vector<float> expected = frontEndReference(referenceName);
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(expected.size() % ParakeetExportFeatures::featureCount, 0u);
    EXPECT_EQ(features.frameCount, static_cast<int64_t>(expected.size() / ParakeetExportFeatures::featureCount));
    EXPECT_EQ(features.validFrameCount, static_cast<int64_t>(validLength / 160));
    EXPECT_LE(largestDifference(features.values, expected), exportTolerance);
}

}  // namespace

// Speech-like audio, digital silence and a full-scale sweep, from a single
// sample (no valid frame) through one frame's worth (one valid frame, no
// spread) to 15 s and one sample, against the recipe written with numpy.
TEST(ParakeetExportFeatures, MatchesTheNumpyRecipeOnEverySignalAndLength) {
    for (const std::string& signal : test::frontEndSignals) {
        const std::vector<float> samples = frontEndReference("signal-" + signal + ".f32");
        ASSERT_EQ(samples.size(), 240001u) << signal;
        for (const size_t length : test::frontEndLengths) {
            const auto features = computeParakeetExportFeatures(std::span(samples).first(length), length);
            expectExportFeaturesMatch(features, "log-mel-" + signal + "-" + std::to_string(length) + ".f32", length);
        }
    }
}

// Samples past the valid length are padding: they count towards the frames
// but are read as silence, the pre-emphasis of the first of them included,
// and only the valid frames are normalised.
TEST(ParakeetExportFeatures, ReadsThePaddingPastTheValidLengthAsSilence) {
    const std::vector<float> speech = frontEndReference("signal-speech.f32");
    const std::vector<float> sweep = frontEndReference("signal-sweep.f32");
    ASSERT_EQ(speech.size(), sweep.size());
    constexpr size_t valid = 100037;
    const auto features = computeParakeetExportFeatures(speech, valid);
    expectExportFeaturesMatch(features, "log-mel-speech-240001-valid-100037.f32", valid);

    std::vector<float> loudPadding = speech;
    std::copy(sweep.begin() + valid, sweep.end(), loudPadding.begin() + valid);
    EXPECT_EQ(computeParakeetExportFeatures(loudPadding, valid).values, features.values);

    const auto whole = computeParakeetExportFeatures(speech, speech.size());
    EXPECT_EQ(computeParakeetExportFeatures(speech, speech.size() + 1000).values, whole.values);
    EXPECT_EQ(computeParakeetExportFeatures(speech, speech.size() + 1000).validFrameCount, 1500);
}

TEST(ParakeetExportFeatures, GivesOneSilentFrameForNoSamples) {
    const auto features = computeParakeetExportFeatures({}, 0);
    EXPECT_EQ(features.frameCount, 1);
    EXPECT_EQ(features.validFrameCount, 0);
    EXPECT_EQ(features.values, std::vector<float>(ParakeetExportFeatures::featureCount, 0.0f));
}
