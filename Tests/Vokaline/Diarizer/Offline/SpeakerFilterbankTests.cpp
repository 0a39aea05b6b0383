#include "Vokaline/Diarizer/Offline/Extraction/SpeakerFilterbank.h"
#include "Vokaline/Support/FrontEndReferences.h"

#include <gtest/gtest.h>

using vokaline::SpeakerFilterbank;
using vokaline::test::frontEndReference;
using vokaline::test::largestDifference;

// Speech-like audio, digital silence and a full-scale sweep, from too short
// for a frame (none) through exactly one frame (all zero once its mean is
// gone) to 15 s and one sample, against the recipe written with numpy.
TEST(SpeakerFilterbank, MatchesTheNumpyRecipeOnEverySignalAndLength) {
    for (const std::string& signal : vokaline::test::frontEndSignals) {
        const std::vector<float> samples = frontEndReference("signal-" + signal + ".f32");
        ASSERT_EQ(samples.size(), 240001u) << signal;
        for (const size_t length : vokaline::test::frontEndLengths) {
            const std::string name = "filterbank-" + signal + "-" + std::to_string(length) + ".f32";
            SCOPED_TRACE(name);
            const auto filterbank = vokaline::computeSpeakerFilterbank(std::span(samples).first(length));
            const std::vector<float> expected = frontEndReference(name);
            ASSERT_EQ(expected.size() % SpeakerFilterbank::bandCount, 0u);
            EXPECT_EQ(filterbank.frameCount, static_cast<int64_t>(expected.size() / SpeakerFilterbank::bandCount));
            EXPECT_LE(largestDifference(filterbank.values, expected), 1e-4);
        }
    }
}
