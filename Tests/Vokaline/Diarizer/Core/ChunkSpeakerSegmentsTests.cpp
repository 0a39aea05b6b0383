/*
 * Tests that turn one chunk of per-frame speaker activity into masks, activity totals and timed
 * speaker segments. Activity builds a chunk of 589 frames × 3 speakers, all zero, and marks
 * half-open frame ranges as active. Frame f maps to the window start plus f × 0.016875 s, and each
 * segment takes its speaker's id and embedding. The cases cover overlap handling, ordering,
 * filtering by id, embedding and run length, quality scores, and thresholds that change with
 * overlap.
 */
#include "Vokaline/Diarizer/Core/ChunkSpeakerSegments.h"

#include <cmath>
#include <numeric>

#include <gtest/gtest.h>

using namespace vokaline;

namespace {

// One chunk's activity: frames × three speakers, set per stretch.
struct Activity {
    BinarizedSegments segments = BinarizedSegments(1, std::vector<std::vector<float>>(589, std::vector<float>(3)));
    // Sets frames first up to but not including end to 1.0 for one speaker, and returns *this so
    // calls can be chained.
    Activity& active(size_t speaker, size_t first, size_t end) {
        for (size_t f = first; f < end; ++f) segments[0][f][speaker] = 1.0f;
        return *this;
    }
};

// Only component 3 is nonzero, so the vector's L2 norm equals norm exactly.
std::vector<float> embeddingOfNorm(float norm) {
    std::vector<float> embedding(256, 0.0f);
    embedding[3] = norm;
    return embedding;
}

struct SpeakerSpan {
    std::string speaker;
    double start, end;
};

// Compares segments in order, so the tests also check the order of the output, not just its
// contents.
void expectSpeakerSpans(const std::vector<TimedSpeakerSegment>& segments, const std::vector<SpeakerSpan>& spans) {
    ASSERT_EQ(segments.size(), spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        EXPECT_EQ(segments[i].speakerId, spans[i].speaker) << i;
        EXPECT_FLOAT_EQ(segments[i].startTimeSeconds, static_cast<float>(spans[i].start)) << i;
        EXPECT_FLOAT_EQ(segments[i].endTimeSeconds, static_cast<float>(spans[i].end)) << i;
    }
}

const std::vector<std::vector<float>> threeEmbeddings = {embeddingOfNorm(20), embeddingOfNorm(20), embeddingOfNorm(20)};

}  // namespace

// Activity totals count every active frame, including overlapped ones: 150, 100 and 20. Masks zero
// any frame where two speakers are active, so speaker 0's mask stops at 100 and speaker 1's starts
// at 150. Speaker 2, overlapped throughout, gets an empty mask.
TEST(ChunkSpeakerSegments, OverlappedFramesCountInActivityButNotInMasks) {
    const auto activity = Activity().active(0, 0, 150).active(1, 100, 200).active(2, 100, 120);
    const auto masks = speakerMasks(activity.segments);
    EXPECT_EQ(calculateSpeakerActivities(activity.segments), (std::vector<float>{150, 100, 20}));
    ASSERT_EQ(masks.size(), 3u);
    EXPECT_EQ(masks[0][99], 1.0f);
    EXPECT_EQ(masks[0][100], 0.0f);
    EXPECT_EQ(masks[1][149], 0.0f);
    EXPECT_EQ(masks[1][150], 1.0f);
    EXPECT_EQ(std::accumulate(masks[2].begin(), masks[2].end(), 0.0f), 0.0f);
}

TEST(ChunkSpeakerSegments, RunsBecomeTimedSegmentsSortedStablyByStart) {
    // Speaker 1 talks first; speakers 0 and 2 start together later.
    const auto activity = Activity().active(1, 0, 100).active(0, 200, 300).active(2, 200, 589);
    // A window starting at 20 s shifts every segment by 20 s.
    const SlidingWindow window{20.0};
    const auto segments = createTimedSegments(activity.segments, window, threeEmbeddings, {"a", "b", "c"},
                                              calculateSpeakerActivities(activity.segments), 10, 1.0f);
    // Segments come out sorted by start time. Speakers 0 and 2 both start at frame 200 and keep
    // their speaker order, a before c.
    expectSpeakerSpans(segments, {{"b", 20.0, 20.0 + 100 * 0.016875},
                           {"a", 20.0 + 200 * 0.016875, 20.0 + 300 * 0.016875},
                           {"c", 20.0 + 200 * 0.016875, 20.0 + 589 * 0.016875}});
    EXPECT_EQ(segments[0].embedding, threeEmbeddings[1]);
    EXPECT_NE(segments[0].id, segments[1].id);
}

TEST(ChunkSpeakerSegments, OnlyIdentifiedSpeakersWithLongEnoughRunsGetSegments) {
    // Runs of 100, 59 and 60 frames; 59 × 0.016875 s falls short of a second.
    const auto activity = Activity().active(0, 0, 100).active(0, 200, 259).active(0, 300, 360).active(1, 0, 589);
    const auto activities = calculateSpeakerActivities(activity.segments);
    // Speakers with an empty id get no segments, even when active for the whole chunk. Of speaker
    // 0's runs, only the 59-frame one falls below one second.
    expectSpeakerSpans(createTimedSegments(activity.segments, {}, threeEmbeddings, {"a", "", ""}, activities, 10, 1.0f),
                {{"a", 0, 100 * 0.016875}, {"a", 300 * 0.016875, 360 * 0.016875}});
    EXPECT_TRUE(
        createTimedSegments(activity.segments, {}, {threeEmbeddings[0]}, {"", "b"}, activities, 10, 1.0f).empty())
        << "speaker 1 has no embedding";
}

TEST(ChunkSpeakerSegments, QualityIsActivityPerRunFrameScaledByTheEmbeddingNorm) {
    const auto activity = Activity().active(0, 0, 100).active(0, 200, 300);
    const auto activities = calculateSpeakerActivities(activity.segments);
    for (const auto& [norm, quality] : std::vector<std::pair<float, float>>{{5, 1.0f}, {20, 2.0f}}) {
        const auto segments =
            createTimedSegments(activity.segments, {}, {embeddingOfNorm(norm)}, {"a"}, activities, 10, 1.0f);
        ASSERT_EQ(segments.size(), 2u);
        EXPECT_FLOAT_EQ(segments[0].qualityScore, quality) << norm;
        EXPECT_FLOAT_EQ(segments[1].qualityScore, quality) << norm;
    }
}

TEST(ChunkSpeakerSegments, ANotANumberChangesNothingAndOverlapLowersTheThreshold) {
    auto activity = Activity();
    for (size_t f = 0; f < 100; ++f) activity.segments[0][f][0] = 0.2f;   // below 0.3 alone
    for (size_t f = 50; f < 100; ++f) activity.segments[0][f][1] = 1.0f;  // above 0.15 with company
    // Frame 120 is NaN in the middle of speaker 0's run. The expected output is still one segment
    // from frame 50 to 200, so the NaN does not split the run. Frames 50–99 count because speaker
    // 1 is also active there.
    activity.segments[0][120][0] = NAN;
    for (size_t f = 100; f < 200; ++f)
        if (f != 120) activity.segments[0][f][0] = 1.0f;
    const auto segments = createTimedSegments(activity.segments, {}, threeEmbeddings, {"a", "", ""},
                                              std::vector<float>{100, 0, 0}, 10, 0.1f);
    expectSpeakerSpans(segments, {{"a", 50 * 0.016875, 200 * 0.016875}});
}
