/*
 * Tests how EmbeddingExtractor turns audio plus one frame mask per speaker into 256-value
 * embeddings, using scripted fixture models that count their predictions. The tests check the
 * ready log line and that short audio and its mask are tiled to fill the model input. They also
 * check that masks whose activity falls below the threshold argument give zero vectors without a
 * prediction. Finally, they check that unusual model outputs either give zeros, are read through
 * strides, or fail with a processing error.
 */
#include "Platform/Log/RecordingSystemLog.h"
#include "Vokaline/Diarizer/DiarizerTestSupport.h"
#include "Vokaline/Diarizer/Extraction/EmbeddingExtractor.h"
#include "Vokaline/Diarizer/OnlineDiarizerFixtures.h"
#include "Vokaline/Shared/DiarizerError.h"
#include "Vokaline/Support/AudioTestSupport.h"

#include <cmath>

#include <gtest/gtest.h>

using namespace vokaline;
namespace online = vokaline::test::online;
using vokaline::test::numbered;

namespace {

// Frames in [firstActive, endActive), clipped to frames, are 1 and the rest 0; frameMask(10, 8,
// 20) marks frames 8 and 9 only, and equal bounds give an all-zero mask.
std::vector<float> frameMask(size_t frames, size_t firstActive, size_t endActive) {
    std::vector<float> mask(frames, 0.0f);
    for (size_t f = firstActive; f < endActive && f < frames; ++f) mask[f] = 1.0f;
    return mask;
}

}  // namespace

// Constructing the extractor alone must log exactly the one ready line; with no masks there is
// nothing to embed, so the result is empty and the model is never called.
TEST(EmbeddingExtractor, AnnouncesItselfAndRunsNothingWithoutMasks) {
    platform::ScopedSystemLogRecorder log;
    const auto model = online::embeddingModel("Scripted");
    const EmbeddingExtractor extractor(model);
    EXPECT_EQ(log->messages("EmbeddingExtractor"),
              std::vector<std::string>{"EmbeddingExtractor ready with ANE memory optimizer"});
    EXPECT_TRUE(extractor.getEmbeddings(numbered(160000), {}, 10).empty());
    EXPECT_EQ(model->predictionCount(), 0u);
}

TEST(EmbeddingExtractor, ShortAudioAndItsMaskAreRepeatedToFillTheFirstRows) {
    const auto model = online::embeddingModel("Probe");
    const EmbeddingExtractor extractor(model);
    const auto audio = numbered(60000);
    // Values f + 1 let each mask frame name itself, so the probe shows which frame landed in each
    // input position.
    std::vector<float> mask(online::frames);
    for (size_t f = 0; f < mask.size(); ++f) mask[f] = static_cast<float>(f + 1);
    // A later, longer mask is cut to the input's width instead of running past it.
    std::vector<float> longer(online::frames + 40, 1.0f);

    const auto embeddings = extractor.getEmbeddings(audio, {mask, longer}, 10);
    ASSERT_EQ(embeddings.size(), 2u);
    // The Probe model hands back input values from fixed positions: the waveform ones first, then
    // the mask ones, then four values from the unused rows.
    const auto& probe = embeddings[0];
    const auto& positions = online::probePositions();
    size_t value = 0;
    for (const int64_t p : positions.waveform)
        EXPECT_EQ(probe[value++], audio[static_cast<size_t>(p) % audio.size()]) << "waveform position " << p;
    // The 60000 samples span frames × 60000 / 160000 mask frames, rounded to nearest by adding
    // half the divisor; the mask repeats with that period, just as the audio repeats with its own
    // length.
    const size_t covered = (online::frames * 60000 + 80000) / 160000;
    EXPECT_EQ(covered, 221u);
    for (const int64_t p : positions.mask)
        EXPECT_EQ(probe[value++], mask[static_cast<size_t>(p) % covered]) << "mask position " << p;
    EXPECT_EQ(std::vector<float>(probe.begin() + 252, probe.end()), std::vector<float>(4, 0.0f))
        << "rows 2 and 3 of both inputs stay zero";
    // The second embedding reads the all-ones longer mask in these mask positions; its extra 40
    // frames must not reach the values read at 254 and 255.
    for (size_t i = 200; i < 252; ++i) EXPECT_EQ(embeddings[1][i], 1.0f);
    EXPECT_EQ(embeddings[1][254] + embeddings[1][255], 0.0f) << "nothing spilled into the mask's second row";
}

TEST(EmbeddingExtractor, MasksBelowTheThresholdGiveZerosWithoutAPrediction) {
    const auto model = online::embeddingModel("Scripted");
    const EmbeddingExtractor extractor(model);
    // Nine active frames sum to 9, below the threshold 10, so the result is zeros with no
    // prediction; with threshold 9 the same mask is predicted, so a sum equal to the threshold is
    // enough.
    const auto nine = frameMask(online::frames, 100, 109);
    EXPECT_EQ(extractor.getEmbeddings(numbered(160000), {nine}, 10),
              (std::vector<std::vector<float>>{std::vector<float>(256, 0.0f)}));
    EXPECT_EQ(model->predictionCount(), 0u);
    online::expectNear(extractor.getEmbeddings(numbered(160000), {nine}, 9).at(0), online::scriptedEmbedding(nine),
                       "sum 9");
    EXPECT_EQ(model->predictionCount(), 1u);

    // Five masks, in order, whatever their activity.
    const std::vector<std::vector<float>> masks = {frameMask(online::frames, 0, 50), frameMask(online::frames, 0, 3),
                                                   frameMask(online::frames, 300, 400), frameMask(online::frames, 0, 0),
                                                   frameMask(online::frames, 500, 589)};
    // Mask sums are 50, 3, 100, 0 and 89; against threshold 10, only masks 0, 2 and 4 reach the
    // model, and the others still get a zero row in place.
    const auto embeddings = extractor.getEmbeddings(numbered(160000), masks, 10);
    ASSERT_EQ(embeddings.size(), 5u);
    for (size_t i = 0; i < masks.size(); ++i) {
        const bool active = i == 0 || i == 2 || i == 4;
        online::expectNear(embeddings[i], active ? online::scriptedEmbedding(masks[i]) : std::vector<float>(256, 0.0f),
                           "mask " + std::to_string(i));
    }
    // One prediction from the threshold-9 call plus three from the five masks make 4.
    EXPECT_EQ(model->predictionCount(), 4u);
}

TEST(EmbeddingExtractor, OutputsAreCheckedBeforeTheyAreRead) {
    const auto mask = frameMask(online::frames, 0, 100);
    // A model without the embedding output gives a zero vector rather than a failure.
    EXPECT_EQ(EmbeddingExtractor(online::embeddingModel("NoEmbedding")).getEmbeddings(numbered(160000), {mask}, 10),
              (std::vector<std::vector<float>>{std::vector<float>(256, 0.0f)}));
    // The SpacedOutput fixture lays its values out with gaps, so matching scriptedEmbedding shows
    // the reader follows the output's strides.
    online::expectNear(
        EmbeddingExtractor(online::embeddingModel("SpacedOutput")).getEmbeddings(numbered(160000), {mask}, 10).at(0),
        online::scriptedEmbedding(mask), "read through the output's strides");
    // These outputs are refused with an error; diarizerFailure captures its message, which must
    // match word for word.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"Short", "Processing failed: Embedding output holds 128 values; expected at least 256"},
        {"Float16", "Processing failed: Unsupported embedding output data type 65552"},
    };
    for (const auto& [name, message] : refused) {
        const EmbeddingExtractor extractor(online::embeddingModel(name));
        EXPECT_EQ(test::diarizerFailure([&] { extractor.getEmbeddings(numbered(160000), {mask}, 10); }), message)
            << name;
    }
}
