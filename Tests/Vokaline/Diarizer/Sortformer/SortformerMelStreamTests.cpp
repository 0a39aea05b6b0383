/*
 * Checks that SortformerMelStream, fed audio in pieces of any size, produces exactly the frames
 * that AudioMelSpectrogram computes in one centre-padded pass over the whole recording. It also
 * checks that finish() and reset() both leave the stream fresh for the next recording. Frames
 * arrive as flat runs of 128 values appended to the caller's vector.
 */
#include "Vokaline/Diarizer/Sortformer/SortformerConfig.h"
#include "Vokaline/Diarizer/Sortformer/SortformerMelStream.h"
#include "Vokaline/Shared/AudioMelSpectrogram.h"
#include "Vokaline/Support/AudioTestSupport.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

using namespace vokaline;

namespace {

// Two tones with a stretch of digital silence, so edges and the carry sample matter.
std::vector<float> sortformerTestAudio(size_t count) {
    auto audio = test::sine(374, 16000, count, 0.4f);
    const auto high = test::sine(1055, 16000, count, 0.2f);
    for (size_t i = 0; i < count; ++i) audio[i] += high[i];
    std::fill(audio.begin() + static_cast<std::ptrdiff_t>(count / 3),
              audio.begin() + static_cast<std::ptrdiff_t>(count / 2), 0.0f);
    return audio;
}

}  // namespace

TEST(SortformerMelStream, PiecesOfAnySizeGiveTheWholeRecordingsFrames) {
    const SortformerConfig& config = SortformerConfig::defaultPreset();
    AudioMelSpectrogram frontEnd;
    for (size_t samples : {size_t{70}, size_t{16736}, size_t{33333}}) {
        const auto audio = sortformerTestAudio(samples);
        const auto expected = frontEnd.computeFlatTransposed(audio, 0, AudioMelSpectrogram::PaddingMode::center);
        // Each length is cut into pieces from one sample up to the whole recording, so a frame can
        // be split across pieces or a piece can yield many frames.
        for (size_t piece : {size_t{1}, size_t{100}, size_t{161}, size_t{1600}, size_t{16000}, samples}) {
            SCOPED_TRACE(testing::Message() << samples << " samples in pieces of " << piece);
            SortformerMelStream stream(config);
            std::vector<float> frames;
            for (size_t at = 0; at < samples; at += piece) {
                const size_t take = std::min(piece, samples - at);
                const size_t before = frames.size();
                const int64_t added = stream.append(std::span(audio).subspan(at, take), frames);
                EXPECT_EQ(frames.size() - before, size_t(added) * 128);
                // A frame exists exactly when the stream holds its whole 512-sample frame.
                const int64_t received = static_cast<int64_t>(at + take);
                // Centre padding puts 256 samples before the first window, so frame n needs
                // samples up to 160n + 256. For example, 256 received samples give 1 frame, 415
                // still give 1, and 416 give 2.
                EXPECT_EQ(stream.framesComputed(), received >= 256 ? (received - 256) / 160 + 1 : 0);
                // The kept history stays under one window; 352 is 512 − 160, the window less one
                // hop that the next frame reuses.
                EXPECT_LT(stream.historySize(), 512u);
                if (received >= 256) {
                    EXPECT_GE(stream.historySize(), 352u);
                }
            }
            // finish() emits the tail frames that need right padding, so only after it does the
            // total match the batch result.
            stream.finish(frames);
            ASSERT_EQ(frames.size(), expected.mel.size());
            EXPECT_EQ(frames, expected.mel);
            // finishedFrameCount() predicts the final frame count from the sample count alone,
            // without running the stream.
            EXPECT_EQ(static_cast<int64_t>(frames.size() / 128), stream.finishedFrameCount(int64_t(samples)));
        }
    }
}

TEST(SortformerMelStream, FinishStartsAFreshStreamAndAnEmptyOneHasNoFrames) {
    SortformerMelStream stream(SortformerConfig::defaultPreset());
    std::vector<float> frames;
    // An untouched stream finishes with zero frames and appends nothing.
    EXPECT_EQ(stream.finish(frames), 0);
    EXPECT_TRUE(frames.empty());

    const auto audio = sortformerTestAudio(5000);
    stream.append(audio, frames);
    stream.finish(frames);
    std::vector<float> again;
    // Appending after finish() must start from sample zero again, so the second pass repeats the
    // first exactly.
    stream.append(audio, again);
    stream.finish(again);
    EXPECT_EQ(again, frames);

    stream.append(audio, again);
    // reset() drops a half-fed recording without emitting its frames, and its counters return to
    // zero.
    stream.reset();
    EXPECT_EQ(stream.framesComputed(), 0);
    EXPECT_EQ(stream.samplesReceived(), 0);
    std::vector<float> afterReset;
    stream.append(audio, afterReset);
    stream.finish(afterReset);
    EXPECT_EQ(afterReset, frames);
}
