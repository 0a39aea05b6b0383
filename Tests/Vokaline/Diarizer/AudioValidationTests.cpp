/*
 * Tests AudioValidation. validateAudio returns a validity flag, a duration taken at 16000 samples
 * per second, and its issues in the fixed order too short, no data, too quiet. validateEmbedding
 * rejects empty, non-finite or low-norm vectors.
 */
#include "Vokaline/Diarizer/Segmentation/AudioValidation.h"
#include "Vokaline/Support/AudioTestSupport.h"

#include <limits>

#include <gtest/gtest.h>

using namespace vokaline;

// 16000 samples are 1.0 s and pass. 15999 samples fall short by one sample. Empty input gets all
// three issues and 0 s. 32000 samples at 0.005 last 2.0 s but are too quiet. 8000 zeros are 0.5 s,
// both short and silent.
TEST(AudioValidation, ChecksLengthPresenceAndLevel) {
    const std::string tooShort = "Audio too short (minimum 1 second)";
    const std::string noData = "No audio data";
    const std::string tooQuiet = "Audio too quiet or silent";
    struct Case {
        std::vector<float> samples;
        AudioValidationResult expected;
    };
    const std::vector<Case> cases = {
        {test::sine(440, 16000, 16000, 0.5f), {true, 1.0f, {}}},
        {test::sine(440, 16000, 15999, 0.5f), {false, 15999 / 16000.0f, {tooShort}}},
        {{}, {false, 0.0f, {tooShort, noData, tooQuiet}}},
        {std::vector<float>(32000, 0.005f), {false, 2.0f, {tooQuiet}}},
        {std::vector<float>(8000, 0.0f), {false, 0.5f, {tooShort, tooQuiet}}},
    };
    for (const Case& c : cases) EXPECT_EQ(AudioValidation::validateAudio(c.samples), c.expected) << c.samples.size();
}

TEST(AudioValidation, EmbeddingsNeedFiniteValuesAndANormAboveOneTenth) {
    EXPECT_FALSE(AudioValidation::validateEmbedding(std::vector<float>(256, 0.001f)));
    EXPECT_TRUE(AudioValidation::validateEmbedding(std::vector<float>(256, 0.01f)));
    EXPECT_FALSE(AudioValidation::validateEmbedding({}));
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        std::vector<float> embedding(256, 0.01f);
        // A single NaN or infinity in a vector that would otherwise pass makes it fail.
        embedding[100] = bad;
        EXPECT_FALSE(AudioValidation::validateEmbedding(embedding));
    }
}
