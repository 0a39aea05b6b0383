/*
 * Exercises OfflineReconstruction on small hand-built segmentation outputs. buildSegments turns
 * per-window slot weights, a per-window slot-to-cluster list and cluster centroids into speaker
 * segments. The static mergeSegments and buildSpeakerDatabase and the member sanitize are tested
 * on segment lists directly. The helpers set three slots and one-second frames, so expected times
 * in seconds equal frame indices. Results are compared through Seen by speaker name and exact
 * start and end.
 */
#include "Platform/Log/RecordingSystemLog.h"
#include "Vokaline/Diarizer/Offline/Utils/OfflineReconstruction.h"

#include <cmath>

#include <gtest/gtest.h>

using namespace vokaline;
using Frames = std::vector<std::vector<float>>;
using Clusters = std::vector<std::vector<int64_t>>;

namespace {

// Windows of `frames` frames of 1 s each, every window starting at 0 unless offsets are given.
SegmentationOutput windows(std::vector<Frames> weights, std::vector<double> offsets = {}) {
    SegmentationOutput output;
    // numFrames is taken from the first window only, so every window passed in should have that
    // many frames.
    output.numChunks = static_cast<int64_t>(weights.size());
    output.numFrames = weights.empty() ? 0 : static_cast<int64_t>(weights[0].size());
    output.numSpeakers = 3;
    output.frameDuration = 1.0;
    // Offsets are filled in before the weights are moved on the next line, because the default
    // offsets need weights.size().
    output.chunkOffsets = offsets.empty() ? std::vector<double>(weights.size(), 0.0) : offsets;
    output.speakerWeights = std::move(weights);
    return output;
}

// A configuration that keeps everything: no merging, no minimum, no cutting.
OfflineDiarizerConfig keepAll() {
    OfflineDiarizerConfig config;
    config.postProcessing.minGapDurationSeconds = 0;
    config.embedding.minSegmentDurationSeconds = 0;
    config.postProcessing.exclusiveSegments = false;
    return config;
}

// Plain copy of a segment's speaker and times, so EXPECT_EQ can compare whole lists and print them
// on failure through the operators below.
struct Seen {
    std::string speaker;
    float start, end;
};

std::vector<Seen> seen(const std::vector<TimedSpeakerSegment>& segments) {
    std::vector<Seen> result;
    for (const auto& s : segments) result.push_back({s.speakerId, s.startTimeSeconds, s.endTimeSeconds});
    return result;
}

// Times compare exactly, which works because every expected time used with Seen here is exactly
// representable as a float.
bool operator==(const Seen& a, const Seen& b) { return a.speaker == b.speaker && a.start == b.start && a.end == b.end; }
std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << s.speaker << " " << s.start << "–" << s.end;
}

// Builds a segment with an empty embedding, for the tests of mergeSegments and sanitize that only
// look at times and quality.
TimedSpeakerSegment segment(const std::string& speaker, float start, float end, float quality) {
    return TimedSpeakerSegment(speaker, {}, start, end, quality);
}

}  // namespace

// Each pass sets one of numChunks, numFrames or frameDuration to zero on a copy of an otherwise
// valid one-window output.
TEST(OfflineReconstruction, NothingWithoutWindowsFramesOrFrameDuration) {
    const OfflineReconstruction reconstruction(keepAll());
    SegmentationOutput output = windows({{{1, 0, 0}}});
    for (int broken = 0; broken < 3; ++broken) {
        SegmentationOutput copy = output;
        if (broken == 0) copy.numChunks = 0;
        if (broken == 1) copy.numFrames = 0;
        if (broken == 2) copy.frameDuration = 0;
        EXPECT_TRUE(reconstruction.buildSegments(copy, {{0, 1, 2}}, {{1}, {2}, {3}}).empty()) << broken;
    }
}

TEST(OfflineReconstruction, SpeakerCountsRoundHalvesToEven) {
    // Records system log lines so the histogram can be checked; "0:1, 2:1" means one frame counted
    // zero speakers and one counted two.
    platform::ScopedSystemLogRecorder recorder;
    const OfflineReconstruction reconstruction(keepAll());
    // Frame 0: windows with 1 and 2 active slots (1.5 → 2); frame 1: 1 and 0 (0.5 → 0).
    const SegmentationOutput two = windows({{{1, 0, 0}, {1, 0, 0}}, {{1, 1, 0}, {0, 0, 0}}});
    const auto segments = reconstruction.buildSegments(two, {{0, 1, 2}, {0, 1, 2}}, {{1}, {2}, {3}});
    // Frame 0 needs two speakers, so clusters 0 and 1 (slots 0 and 1) each get the 0–1 s frame;
    // frame 1 rounds to zero and adds nothing.
    EXPECT_EQ(seen(segments), (std::vector<Seen>{{"S1", 0, 1}, {"S2", 0, 1}}));
    EXPECT_TRUE(recorder->contains("Speaker-count histogram 0:1, 2:1"));

    // Three windows with 1, 1 and 2: one speaker.
    const SegmentationOutput three = windows({{{1, 0, 0}}, {{1, 0, 0}}, {{1, 1, 0}}});
    // The mean of 4/3 rounds to 1, so only cluster 0 (slot 0, active in all three windows) is
    // kept.
    EXPECT_EQ(seen(reconstruction.buildSegments(three, {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}}, {{1}, {2}, {3}})),
              (std::vector<Seen>{{"S1", 0, 1}}));
}

TEST(OfflineReconstruction, ExtraSpeakersComeFromTheLowestIdleClustersAndLowerTheirQuality) {
    const OfflineReconstruction reconstruction(keepAll());
    // Two slots active, only cluster 3 has activation: S4 and then S1 (sum 0).
    const SegmentationOutput output = windows({{{1, 1, 0}, {1, 0, 0}}});
    // Slot 0 maps to cluster 3, slot 1 to the unassigned −1 and slot 2 to 9, outside the four
    // centroids; frame 0 needs two speakers and frame 1 needs one.
    const auto segments = reconstruction.buildSegments(output, {{3, -1, 9}}, {{0}, {1}, {2}, {3}});
    EXPECT_EQ(seen(segments), (std::vector<Seen>{{"S1", 0, 1}, {"S4", 0, 2}}));
    // The filled-in idle cluster 0 gets quality 0, while S4, which comes from real activation over
    // both frames, keeps quality 1 and its centroid as embedding.
    EXPECT_EQ(segments[0].qualityScore, 0.0f);
    EXPECT_EQ(segments[1].qualityScore, 1.0f);
    EXPECT_EQ(segments[1].embedding, (std::vector<float>{3}));
}

TEST(OfflineReconstruction, UnassignedSlotsCountButBelongToNoCluster) {
    const OfflineReconstruction reconstruction(keepAll());
    const SegmentationOutput output = windows({{{1, 1, 1}}});
    // Slots of −1, −2 and K: three speakers counted, limited to K = 1, no activation: the idle cluster 0.
    const auto segments = reconstruction.buildSegments(output, {{-1, -2, 1}}, {{7, 7}});
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].speakerId, "S1");
    EXPECT_EQ(segments[0].qualityScore, 0.0f);
    // No cluster list for the window at all: the same.
    EXPECT_EQ(seen(reconstruction.buildSegments(output, {}, {{7, 7}})), seen(segments));
    // No centroids: cluster 0 still counts, with an empty embedding; index 9 reads "S10".
    const auto noCentroids = reconstruction.buildSegments(windows({{{1, 0, 0}}}), {{0, 1, 2}}, {});
    ASSERT_EQ(noCentroids.size(), 1u);
    EXPECT_EQ(noCentroids[0].speakerId, "S1");
    EXPECT_TRUE(noCentroids[0].embedding.empty());
    std::vector<std::vector<double>> ten(10, std::vector<double>{1});
    EXPECT_EQ(reconstruction.buildSegments(windows({{{1, 0, 0}}}), {{9, 1, 2}}, ten)[0].speakerId, "S10");
}

TEST(OfflineReconstruction, MergesNeighboursWithinTheGap) {
    using R = OfflineReconstruction;
    const float q1 = 0.5f, q2 = 1.0f;
    // The gap of 2.08 − 2.0 is under 0.1, so the pieces join into 0–3 s with quality weighted by
    // each piece's duration, 2.0 s and about 0.92 s.
    auto merged = R::mergeSegments({segment("S1", 0, 2.0f, q1), segment("S1", 2.08f, 3.0f, q2)}, 0.1);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].startTimeSeconds, 0.0f);
    EXPECT_EQ(merged[0].endTimeSeconds, 3.0f);
    const double d2 = static_cast<double>(3.0f - 2.08f);
    EXPECT_NEAR(merged[0].qualityScore, (2.0 * q1 + d2 * q2) / (2.0 + d2), 1e-6);
    // A 0.15 s gap exceeds the 0.1 s limit and keeps both pieces.
    EXPECT_EQ(R::mergeSegments({segment("S1", 0, 2.0f, q1), segment("S1", 2.15f, 3.0f, q2)}, 0.1).size(), 2u);
    // With an S2 segment between them in start order, the two S1 pieces are not neighbours and
    // stay apart, although their gap is only 0.05 s.
    EXPECT_EQ(R::mergeSegments(
                  {segment("S1", 0, 2.0f, q1), segment("S2", 1.5f, 2.5f, q1), segment("S1", 2.05f, 3.0f, q2)}, 0.1)
                  .size(),
              3u);
    // A later-listed segment that encloses the first still merges with it into one segment
    // covering 0–4 s, even with a zero gap.
    const auto overlapping = R::mergeSegments({segment("S1", 1.0f, 2.0f, q1), segment("S1", 0.0f, 4.0f, q2)}, 0.0);
    ASSERT_EQ(overlapping.size(), 1u);
    EXPECT_EQ(overlapping[0].endTimeSeconds, 4.0f);
    EXPECT_EQ(overlapping[0].startTimeSeconds, 0.0f);
}

TEST(OfflineReconstruction, DropsShortSegmentsAndCutsOverlapsInExclusiveMode) {
    OfflineDiarizerConfig config;
    config.embedding.minSegmentDurationSeconds = 1.0;
    config.postProcessing.exclusiveSegments = false;
    // A 0.9 s segment is below the one-second minimum and is dropped.
    EXPECT_TRUE(OfflineReconstruction(config).sanitize({segment("S1", 0, 0.9f, 1)}).empty());
    config.segmentation.minDurationOn = 1.5;
    // minDurationOn also drops segments: 1.2 s passes the one-second minimum but not 1.5 s.
    EXPECT_TRUE(OfflineReconstruction(config).sanitize({segment("S1", 0, 1.2f, 1)}).empty());

    // A default configuration is used from here on, and under it overlaps are cut.
    config = {};
    config.embedding.minSegmentDurationSeconds = 1.0;
    const OfflineReconstruction exclusive(config);
    // S1 starts first and is kept whole. S2 loses its 4–5 s overlap and keeps 2 of its 3 seconds,
    // so its quality scales from 0.9 to 0.9 × 2/3 = 0.6.
    const auto cut = exclusive.sanitize({segment("S2", 4, 7, 0.9f), segment("S1", 0, 5, 0.8f)});
    EXPECT_EQ(seen(cut), (std::vector<Seen>{{"S1", 0, 5}, {"S2", 5, 7}}));
    EXPECT_NEAR(cut[1].qualityScore, 0.6f, 1e-6);
    // S2 lies wholly inside S1, and nothing of it is left.
    EXPECT_EQ(seen(exclusive.sanitize({segment("S1", 0, 5, 0.8f), segment("S2", 1, 4, 0.9f)})),
              (std::vector<Seen>{{"S1", 0, 5}}));
    // Only 5–5.5 s of S2 remains, and that 0.5 s is under the one-second minimum.
    EXPECT_EQ(seen(exclusive.sanitize({segment("S1", 0, 5, 0.8f), segment("S2", 1, 5.5f, 0.9f)})),
              (std::vector<Seen>{{"S1", 0, 5}}))
        << "a cut piece shorter than the minimum disappears";
}

TEST(OfflineReconstruction, EqualStartsComeInClusterOrderAndTheHigherClusterIsCut) {
    OfflineDiarizerConfig config;
    config.embedding.minSegmentDurationSeconds = 0;
    // Clusters 1 (slot 0) and 0 (slot 1) from 0 s; cluster 1 ends first and is produced first.
    const SegmentationOutput output = windows({{{1, 1, 0}, {1, 1, 0}, {0, 1, 0}}});
    config.postProcessing.exclusiveSegments = false;
    // Both segments start at 0, and cluster 0 (S1) is listed before cluster 1 (S2).
    EXPECT_EQ(seen(OfflineReconstruction(config).buildSegments(output, {{1, 0, 2}}, {{1}, {2}, {3}})),
              (std::vector<Seen>{{"S1", 0, 3}, {"S2", 0, 2}}));
    config.postProcessing.exclusiveSegments = true;
    // In exclusive mode S2 lies inside S1 and is cut away entirely.
    EXPECT_EQ(seen(OfflineReconstruction(config).buildSegments(output, {{1, 0, 2}}, {{1}, {2}, {3}})),
              (std::vector<Seen>{{"S1", 0, 3}}));
}

TEST(OfflineReconstruction, SpeakerDatabaseAveragesEachSpeakersEmbeddings) {
    using R = OfflineReconstruction;
    EXPECT_TRUE(R::buildSpeakerDatabase({}).empty());
    const auto database = R::buildSpeakerDatabase(
        {TimedSpeakerSegment("S1", {1, 2}, 0, 1, 1), TimedSpeakerSegment("S2", {4}, 0, 1, 1),
         TimedSpeakerSegment("S1", {1, 2}, 2, 3, 1), TimedSpeakerSegment("S1", {9, 9, 9}, 4, 5, 1)});
    // S1's two {1, 2} embeddings average to {1, 2}, and the three-element embedding leaves that
    // result unchanged.
    EXPECT_EQ(database.at("S1"), (std::vector<float>{1, 2}));
    EXPECT_EQ(database.at("S2"), (std::vector<float>{4}));
}
