/*
 * Tests the Sortformer streaming state, the frame counts of a streaming update result, and the
 * feature loader that turns audio into mel feature chunks. The state test checks that a fresh
 * state from the default preset starts empty with memory already reserved. It then fills every
 * field and checks that cleanup() resets each one. The loader tests call next() until it returns
 * nothing, reading startFeat before each call, and compare every chunk against the loader's flat
 * featSeq. A final test checks that featSeq matches a separately configured AudioMelSpectrogram
 * front end bit for bit.
 */
#include "Vokaline/Diarizer/Sortformer/SortformerConfig.h"
#include "Vokaline/Diarizer/Sortformer/SortformerFeatureLoader.h"
#include "Vokaline/Diarizer/Sortformer/SortformerStreamingState.h"
#include "Vokaline/Diarizer/Sortformer/StreamingUpdateResult.h"
#include "Vokaline/Shared/AudioMelSpectrogram.h"
#include "Vokaline/Support/AudioTestSupport.h"

#include <vector>

#include <gtest/gtest.h>

using namespace vokaline;

TEST(SortformerStreamingState, StartsEmptyWithRoomAndCleansUp) {
    const SortformerConfig& config = SortformerConfig::defaultPreset();
    SortformerStreamingState state(config);
    EXPECT_TRUE(state.spkcache.empty());
    EXPECT_TRUE(state.fifo.empty());
    // Capacity is only given a lower bound because reserve may allocate more than it is asked for;
    // the vectors still hold no elements.
    EXPECT_GE(state.spkcache.capacity(), size_t{(188 + 31) * 512});
    EXPECT_GE(state.fifo.capacity(), size_t{(40 + 6) * 512});
    EXPECT_EQ(state.spkcacheLength, 0);
    EXPECT_EQ(state.fifoLength, 0);
    EXPECT_FALSE(state.spkcachePreds.has_value());
    EXPECT_FALSE(state.fifoPreds.has_value());
    // A fresh state holds 512 zeros here, unlike after cleanup(), which empties the vector.
    EXPECT_EQ(state.meanSilenceEmbedding, std::vector<float>(512, 0.0f));
    EXPECT_EQ(state.silenceFrameCount, 0);

    // Every field gets a non-default value first, so that cleanup() resetting each one can be
    // seen.
    state.spkcache.assign(10, 1.0f);
    state.spkcacheLength = 3;
    state.spkcachePreds = std::vector<float>(4, 0.5f);
    state.fifo.assign(7, 1.0f);
    state.fifoLength = 2;
    state.fifoPreds = std::vector<float>(4, 0.5f);
    state.meanSilenceEmbedding[0] = 2.0f;
    state.silenceFrameCount = 5;
    state.cleanup();
    EXPECT_TRUE(state.spkcache.empty());
    EXPECT_TRUE(state.fifo.empty());
    EXPECT_TRUE(state.meanSilenceEmbedding.empty());  // emptied, not zero-filled
    EXPECT_EQ(state.spkcacheLength, 0);
    EXPECT_EQ(state.fifoLength, 0);
    EXPECT_EQ(state.silenceFrameCount, 0);
    EXPECT_FALSE(state.spkcachePreds.has_value());
    EXPECT_FALSE(state.fifoPreds.has_value());
}

TEST(StreamingUpdateResult, FrameCountsTruncate) {
    // With 4 as the third argument, 10 confirmed values give 2 frames and 3 tentative values give
    // 0, so the counts are the sizes divided by 4 and rounded down.
    const StreamingUpdateResult result(std::vector<float>(10), std::vector<float>(3), 4);
    EXPECT_EQ(result.confirmedFrameCount(), 2);
    EXPECT_EQ(result.tentativeFrameCount(), 0);
}

TEST(SortformerFeatureLoader, CutsChunksWithWholeRightContext) {
    const SortformerConfig& config = SortformerConfig::defaultPreset();
    struct Case {
        size_t samples;
        int frames;
        int numChunks;
        std::vector<int> starts;
    };
    // A chunk is cut only if start + 48 + 56 fits in the frames. With 201 frames, start 96 needs
    // 200 and is kept, while 144 would need 248. With 101 frames, even start 0 needs 104.
    const std::vector<Case> cases = {
        {16000, 101, 0, {}},
        {32000, 201, 3, {0, 48, 96}},
        {17600, 111, 1, {0}},  // the second chunk's right context would end past frame 111
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.samples);
        const auto audio = test::sine(440, 16000, c.samples, 0.5f);
        SortformerFeatureLoader loader(config, audio);
        EXPECT_EQ(loader.featLength, c.frames);
        EXPECT_EQ(loader.featSeqLength, c.frames);
        EXPECT_EQ(loader.numChunks, c.numChunks);
        EXPECT_EQ(loader.lc, 8);
        EXPECT_EQ(loader.rc, 56);
        EXPECT_EQ(loader.chunkLen, 48);
        std::vector<int> starts;
        while (true) {
            // startFeat is read before next(), because next() moves it on to the following chunk.
            const int start = loader.startFeat;
            auto chunk = loader.next();
            if (!chunk) break;
            starts.push_back(start);
            // The first chunk has no left context, so it is 48 + 56 = 104 frames long; later
            // chunks add the 8 left frames, giving 112.
            const int expectedLeft = start == 0 ? 0 : 8;
            const int expectedLength = start == 0 ? 104 : 112;
            EXPECT_EQ(chunk->leftOffset, expectedLeft);
            EXPECT_EQ(chunk->rightOffset, 56);
            EXPECT_EQ(chunk->chunkLength, expectedLength);
            ASSERT_EQ(chunk->chunkFeatures.size(), size_t(expectedLength) * 128);
            // featSeq is frame-major with 128 values per frame, so the chunk's copy begins at its
            // left context, start − left, times 128.
            const size_t first = size_t(start - expectedLeft) * 128;
            EXPECT_TRUE(std::equal(chunk->chunkFeatures.begin(), chunk->chunkFeatures.end(),
                                   loader.featSeq.begin() + static_cast<std::ptrdiff_t>(first)));
        }
        EXPECT_EQ(starts, c.starts);
        EXPECT_EQ(static_cast<int>(starts.size()), c.numChunks);
        // Once the chunks are used up, further calls keep returning nothing.
        EXPECT_FALSE(loader.next().has_value());
    }
}

TEST(SortformerFeatureLoader, EmptyRecordingHasNoChunk) {
    SortformerFeatureLoader loader(SortformerConfig::defaultPreset(), {});
    EXPECT_EQ(loader.featLength, 0);
    // With no audio, the valid length is 0 but the feature sequence still has one frame.
    EXPECT_EQ(loader.featSeqLength, 1);
    EXPECT_EQ(loader.numChunks, 0);
    EXPECT_FALSE(loader.next().has_value());
    EXPECT_EQ(loader.endFeat, 0);
}

TEST(SortformerFeatureLoader, FeaturesAreTheFrontEnds) {
    AudioMelSpectrogram frontEnd(16000, 128, 512, 160, 400, 0.97f, 1, 5.9604645e-08f,
                                 AudioMelSpectrogram::LogFloorMode::additive, false);
    // Lengths around the loader's blocks of 128 frames, and a tone ending on a loud sample.
    for (size_t samples : {size_t{1}, size_t{100}, size_t{20000}, size_t{20480}, size_t{50001}}) {
        SCOPED_TRACE(samples);
        const auto audio = test::sine(1000, 16000, samples, 0.3f);
        SortformerFeatureLoader loader(SortformerConfig::defaultPreset(), audio);
        // The loader's three fields must equal the centre-padded front end's mel, melLength and
        // numFrames, with no tolerance.
        const auto expected = frontEnd.computeFlatTransposed(audio, 0, AudioMelSpectrogram::PaddingMode::center);
        EXPECT_EQ(loader.featSeq, expected.mel);
        EXPECT_EQ(loader.featLength, expected.melLength);
        EXPECT_EQ(loader.featSeqLength, expected.numFrames);
    }
}
