/*
 * Tests how embeddings and a VBx result become cluster labels. Training embeddings are chosen, and
 * centroids come from VBx weights or from plain labels. Each vector then takes its most similar
 * centroid, and the labels feed a per-chunk slot table, public chunk embeddings and a JSON export.
 * The helpers build inputs with fixed values so the outputs can be traced.
 */
#include "Platform/Files/FileContents.h"
#include "Platform/JSON/JsonReader.h"
#include "Platform/JSON/JsonStyle.h"
#include "Platform/Log/RecordingSystemLog.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/Diarizer/Offline/Core/OfflineClusterAssignment.h"
#include "Vokaline/Support/FloatLimits.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace vokaline;
using Ops = OfflineClusterAssignment;
using Vectors = Ops::Vectors;
using Labels = std::vector<int64_t>;
using lorvane::testing::doubleInfinity;
using lorvane::testing::doubleNotANumber;

namespace {

// The start time is 1.25 plus the chunk index and the end time 2.5 plus it, so chunk 1 starts at
// 2.25 s. The embedding defaults to 256 values of 0.5, and rho128 holds 128 copies of 0.125.
TimedEmbedding timed(int64_t chunk, int64_t slot, std::vector<float> embedding = std::vector<float>(256, 0.5f)) {
    TimedEmbedding e;
    e.chunkIndex = chunk;
    e.speakerIndex = slot;
    e.startFrame = 3;
    e.endFrame = 9;
    e.startTime = 1.25 + static_cast<double>(chunk);
    e.endTime = 2.5 + static_cast<double>(chunk);
    e.embedding256 = std::move(embedding);
    e.rho128 = std::vector<double>(128, 0.125);
    return e;
}

VBxOutput vbx(Vectors gamma, std::vector<double> pi, Vectors centroids = {}, bool adjusted = false) {
    VBxOutput output;
    output.gamma = std::move(gamma);
    output.pi = std::move(pi);
    output.centroids = std::move(centroids);
    output.wasAdjusted = adjusted;
    return output;
}

}  // namespace

TEST(OfflineClusterAssignment, TrainingSelectionKeepsFiniteEmbeddings) {
    std::vector<float> infinite(256, 0.5f);
    infinite[7] = std::numeric_limits<float>::infinity();
    const std::vector<float> allNaN(256, std::numeric_limits<float>::quiet_NaN());
    struct Case {
        std::vector<TimedEmbedding> embeddings;
        Labels expected;
    };
    // The returned indices skip the embedding holding an infinity. When every embedding is NaN,
    // all three indices come back.
    const std::vector<Case> cases = {
        {{}, {}},
        {{timed(0, 0), timed(0, 1, infinite), timed(1, 0)}, {0, 2}},
        {{timed(0, 0, allNaN), timed(1, 0, allNaN), timed(2, 0, allNaN)}, {0, 1, 2}},
    };
    for (const Case& c : cases) EXPECT_EQ(Ops::selectTrainingEmbeddings(c.embeddings), c.expected);
}

// An adjusted result with centroids returns them as they stand. Otherwise a cluster with pi of
// 1e-7, 1e-9 or NaN is inactive, and an active one gets a gamma-weighted mean: rows 0 and 2 give
// (1 + 3) / 2 = 2, and a zero column gives a zero centroid. With no active cluster or no gamma,
// the labels decide, one mean per label present in ascending order, so {2, 0, 2} gives (0, 1) then
// (2, 0).
TEST(OfflineClusterAssignment, CentroidsFromVBxOrTheLabels) {
    const Vectors training = {{1, 0}, {0, 1}, {3, 0}};
    struct Case {
        const char* name;
        VBxOutput output;
        Labels labels;
        Vectors expected;
    };
    const std::vector<Case> cases = {
        {"re-clustered",
         vbx({{1}, {1}, {1}}, {1}, {{9, 9}, {8, 8}, {7, 7}}, true),
         {0, 0, 0},
         {{9, 9}, {8, 8}, {7, 7}}},
        {"adjusted without centroids uses gamma",
         vbx({{1, 0}, {0, 1}, {1, 0}}, {0.5, 0.5}, {}, true),
         {0, 0, 0},
         {{2, 0}, {0, 1}}},
        {"a weight of 1e-7 is not active",
         vbx({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0.6, 0.0000001, 0.4}),
         {0, 1, 2},
         {{1, 0}, {3, 0}}},
        {"a zero gamma column", vbx({{1, 0}, {1, 0}, {1, 0}}, {0.9, 0.1}), {0, 0, 0}, {{4.0 / 3, 1.0 / 3}, {0, 0}}},
        {"no active weight: the labels", vbx({{1}, {1}, {1}}, {1e-9}), {2, 0, 2}, {{0, 1}, {2, 0}}},
        {"no gamma: the labels", vbx({}, {1}), {2, 0, 2}, {{0, 1}, {2, 0}}},
        {"labels of another count", vbx({}, {}), {0, 1}, {}},
        {"NaN pi is not active", vbx({{1}, {1}, {1}}, {doubleNotANumber}), {1, 1, 1}, {{4.0 / 3, 1.0 / 3}}},
    };
    for (const Case& c : cases) {
        const Vectors centroids = Ops::computeCentroids(training, c.output, c.labels);
        ASSERT_EQ(centroids.size(), c.expected.size()) << c.name;
        for (size_t k = 0; k < centroids.size(); ++k)
            for (size_t j = 0; j < 2; ++j) EXPECT_NEAR(centroids[k][j], c.expected[k][j], 1e-12) << c.name;
    }
    EXPECT_TRUE(Ops::computeCentroids({}, vbx({{1}}, {1}), {}).empty());
    // The fallback is one centroid, the mean of all training vectors: (1 + 0 + 3) / 3 and (0 + 1 +
    // 0) / 3.
    EXPECT_EQ(Ops::computeFallbackCentroids(training), (Vectors{{4.0 / 3, 1.0 / 3}}));
    EXPECT_TRUE(Ops::computeFallbackCentroids({}).empty());
}

TEST(OfflineClusterAssignment, VectorsOfAnotherLengthAreSkippedAndShortGammaRowsCountAsZero) {
    const Vectors ragged = {{1, 0}, {5, 5, 5}, {3, 0}};
    // The three-component vector is left out, so the mean is (1 + 3) / 2 over two members.
    EXPECT_EQ(Ops::computeCentroidsFromClusters(ragged, {0, 0, 0}), (Vectors{{2, 0}}));
    // Here the left-out vector adds nothing to the sum, but the divisor stays 3, giving 4 / 3.
    EXPECT_EQ(Ops::computeFallbackCentroids(ragged), (Vectors{{4.0 / 3, 0}}));
    // Row 1 has no entry for cluster 1: it adds nothing there.
    EXPECT_EQ(Ops::computeCentroids({{1, 0}, {0, 1}}, vbx({{0, 1}, {1}}, {0.5, 0.5}), {0, 1}),
              (Vectors{{0, 1}, {1, 0}}));
}

TEST(OfflineClusterAssignment, AssignsEachVectorToItsMostSimilarCentroid) {
    struct Case {
        const char* name;
        Vectors vectors;
        Vectors centroids;
        Labels expected;
    };
    // An equal score keeps the lower index, and a NaN vector lands on 0. A centroid of another
    // length scores 0 and so beats the −1 of (−1, 0). With no centroids, every vector gets 0.
    const std::vector<Case> cases = {
        {"none", {}, {{1, 0}}, {}},
        {"no centroid", {{1, 0}, {0, 1}}, {}, {0, 0}},
        {"nearest by angle", {{0.1, 2}, {5, 1}}, {{1, 0}, {0, 3}}, {1, 0}},
        {"a tie goes to the lower index", {{1, 1}}, {{1, 0}, {0, 1}}, {0}},
        {"a NaN vector gets 0", {{doubleNotANumber, 1}}, {{1, 0}, {0, 1}}, {0}},
        {"another length scores 0 and beats negative similarity", {{1, 0}}, {{-1, 0}, {1, 0, 0}}, {1}},
        {"a zero vector scores 0 everywhere: the first", {{0, 0}}, {{-1, 0}, {1, 1}}, {0}},
    };
    for (const Case& c : cases) EXPECT_EQ(Ops::assignEmbeddings(c.vectors, c.centroids), c.expected) << c.name;
}

TEST(OfflineClusterAssignment, ChunkTableAndPublicEmbeddings) {
    SegmentationOutput segmentation;
    segmentation.numChunks = 3;
    segmentation.numSpeakers = 3;
    const std::vector<TimedEmbedding> embeddings = {timed(1, 2), timed(2, 0), timed(5, 0), timed(0, 7), timed(0, 1)};
    // Rows are chunks and columns are speaker slots, with −2 where nothing lands. Only embedding 0
    // (chunk 1, slot 2, label 0) lands. Label 2 is dropped with the last argument 2, chunk 5 and
    // slot 7 lie outside the 3 × 3 table, and embedding 4 has no label.
    const auto table = Ops::buildChunkAssignments(segmentation, embeddings, {0, 2, 0, 0}, 2);
    EXPECT_EQ(table, (std::vector<Labels>{{-2, -2, -2}, {-2, -2, 0}, {-2, -2, -2}}));
    // A later embedding of the same window and slot overwrites.
    EXPECT_EQ(Ops::buildChunkAssignments(segmentation, {timed(0, 0), timed(0, 0)}, {0, 1}, 2)[0], (Labels{1, -2, -2}));

    platform::ScopedSystemLogRecorder recorder;
    const AppLogger logger("OfflineDiarizer");
    // Speaker ids are "S" plus the label plus one, so label 1 gives "S2". speakerIndex keeps the
    // slot, and the start time 2.25 comes from chunk 1.
    const auto chunks = Ops::buildPublicChunkEmbeddings({timed(0, 0), timed(0, 1), timed(1, 0)}, {0, 1, 0}, logger);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].speakerId, "S1");
    EXPECT_EQ(chunks[1].speakerId, "S2");
    EXPECT_EQ(chunks[2].speakerId, "S1");
    EXPECT_EQ(chunks[1].speakerIndex, 1);
    EXPECT_EQ(chunks[2].startTimeSeconds, 2.25);
    EXPECT_EQ(chunks[2].rho128.size(), 128u);
    EXPECT_TRUE(Ops::buildPublicChunkEmbeddings({timed(0, 0), timed(0, 1), timed(1, 0)}, {0, 1}, logger).empty());
    EXPECT_TRUE(
        recorder->contains("buildPublicChunkEmbeddings: timedEmbeddings.count (3) != assignments.count (2); "
                           "chunkEmbeddings will be empty"));
}

TEST(OfflineClusterAssignment, ExportWritesOneCompactArrayOrNothing) {
    platform::ScopedSystemLogRecorder recorder;
    const AppLogger logger("OfflineDiarizer");
    lorvane::testing::TemporaryFolder folder;
    const auto file = folder.path() / "embeddings.json";

    Ops::exportEmbeddings({}, {}, file, logger);
    EXPECT_EQ(platform::readFileContents(file), "[]");
    EXPECT_TRUE(recorder->contains("Exported 0 embeddings to " + file.string()));

    std::vector<float> values(256, 0.6f);
    const std::vector<TimedEmbedding> four = {timed(0, 0, values), timed(0, 1), timed(1, 0), timed(1, 2)};
    // There are only three labels for four embeddings, so the fourth is exported with cluster −1.
    // 0.6f is written in its shortest form, so it reads back as the double 0.6.
    Ops::exportEmbeddings(four, {1, 0, 1}, file, logger);
    const std::string text = platform::readFileContents(file);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    const nlohmann::json json = platform::parseJson(text);
    ASSERT_EQ(json.size(), 4u);
    EXPECT_EQ(json[0]["cluster"], 1);
    EXPECT_EQ(json[3]["cluster"], -1);
    EXPECT_EQ(json[3]["speakerIndex"], 2);
    EXPECT_EQ(json[0]["startFrame"], 3);
    EXPECT_EQ(json[0]["endTime"].get<double>(), 2.5);
    EXPECT_EQ(static_cast<float>(json[0]["embedding256"][0].get<double>()), 0.6f);
    EXPECT_EQ(json[0]["embedding256"][0].get<double>(), 0.6) << "floats in their shortest form";
    EXPECT_EQ(json[0]["rho128"].size(), 128u);

    // A non-finite value: nothing written, nothing logged.
    recorder->clear();
    auto broken = four;
    broken[1].rho128[5] = doubleInfinity;
    // An infinite rho128 value makes encoding throw before the file is created, so neither a file
    // nor a log line remains.
    EXPECT_THROW(Ops::exportEmbeddings(broken, {0, 0, 0, 0}, folder.path() / "broken.json", logger),
                 platform::json::EncodingError);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "broken.json"));
    EXPECT_TRUE(recorder->messages("OfflineDiarizer").empty());
    // A missing folder: the file error passes on.
    EXPECT_ANY_THROW(Ops::exportEmbeddings(four, {}, folder.path() / "missing" / "e.json", logger));
}
