/*
 * Tests VBxClustering against a numpy reference script run through python3. They also cover the
 * linear algebra library's thread count, the warm start built from labels, degenerate and ragged
 * input with its log lines, the convergence stop, size limits checked by runVBx, and
 * refineWithConstraints, which re-clusters when the speaker count falls outside the bounds. sample
 * makes rho vectors around random speaker means with deliberately noisy labels; reference writes
 * the same input as JSON, runs the script and parses its output.
 */
#include "Platform/Files/FileContents.h"
#include "Platform/JSON/JsonReader.h"
#include "Platform/Log/RecordingSystemLog.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/Diarizer/Offline/Clustering/VBxClustering.h"
#include "TestPaths.h"
#include "Vokaline/Support/FixtureFolders.h"
#include "Vokaline/Diarizer/Offline/OfflineDiarizerFixtures.h"

#include <cblas.h>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include <gtest/gtest.h>

using namespace vokaline;
using Rows = std::vector<std::vector<double>>;
using Labels = std::vector<int64_t>;
namespace fs = std::filesystem;
using lorvane::testing::diarizerFixtures;
using lorvane::testing::fixturePsi;

namespace {

const fs::path scripts = VOKALINE_DIARIZER_SCRIPTS_DIR;

// T rho vectors around S speaker means, with labels that are right for most of them.
struct Sample {
    Rows rho;
    Labels labels;
};

// Builds S means of D values, each value twice a standard normal draw, and assigns frame t to
// speaker t % S, adding unit noise to that speaker's mean. Labels are wrong at t % 10 == 9, where
// they name speaker (s + 1) % S; with S = 1 that is still 0, so every label is right. With T = 40
// and S = 2, frames 9, 19, 29 and 39 (all speaker 1) get label 0.
Sample sample(size_t T, size_t S, size_t D, uint64_t seed) {
    std::mt19937_64 generator(seed);
    std::normal_distribution<double> normal;
    Rows means(S, std::vector<double>(D));
    for (auto& mean : means)
        for (double& value : mean) value = 2.0 * normal(generator);
    Sample result;
    for (size_t t = 0; t < T; ++t) {
        const size_t speaker = t % S;
        std::vector<double> row(D);
        for (size_t d = 0; d < D; ++d) row[d] = means[speaker][d] + normal(generator);
        result.rho.push_back(row);
        // Every tenth warm-start label is wrong.
        result.labels.push_back(static_cast<int64_t>(t % 10 == 9 ? (speaker + 1) % S : speaker));
    }
    return result;
}

// Only the iteration cap and the convergence tolerance differ from the default config.
OfflineDiarizerConfig vbxConfig(int64_t iterations = 20, double tolerance = 1e-4) {
    OfflineDiarizerConfig c;
    c.vbx.maxIterations = iterations;
    c.vbx.convergenceTolerance = tolerance;
    return c;
}

// The numpy reference run on the same input.
nlohmann::json reference(const Sample& s, size_t S, const std::vector<double>& phi, const OfflineDiarizerConfig& c) {
    // Turns the labels into a one-hot gamma for the script; every label must be below S.
    Rows gamma(s.rho.size(), std::vector<double>(S, 0.0));
    for (size_t t = 0; t < s.labels.size(); ++t) gamma[t][static_cast<size_t>(s.labels[t])] = 1;
    // The script gets the config's Fa and Fb; smoothing is fixed at 7.0, the value from which the
    // warm-start expectations below (e^7) are built.
    const nlohmann::json input = {{"X", s.rho},
                                  {"phi", phi},
                                  {"gamma", gamma},
                                  {"maxIterations", c.vbx.maxIterations},
                                  {"epsilon", c.vbx.convergenceTolerance},
                                  {"Fa", c.clustering.warmStartFa},
                                  {"Fb", c.clustering.warmStartFb},
                                  {"smoothing", 7.0}};
    lorvane::testing::TemporaryFolder folder;
    const fs::path inputFile = folder.path() / "input.json";
    const fs::path outputFile = folder.path() / "output.json";
    std::ofstream(inputFile) << input.dump();
    const std::string command = "/usr/bin/python3 '" + (scripts / "vbx_reference.py").string() + "' < '" +
                                inputFile.string() + "' > '" + outputFile.string() + "'";
    // A failed script run yields null, which the test turns into a message about python3 and
    // numpy.
    if (std::system(command.c_str()) != 0) return nullptr;
    return nlohmann::json::parse(platform::readFileContents(outputFile));
}

}  // namespace

TEST(VBxClustering, MatchesAnIndependentNumpyReference) {
    const std::vector<double> psi = fixturePsi();
    ASSERT_EQ(psi.size(), 128u);
    struct Case {
        size_t T, S;
        uint64_t seed;
    };
    // The cases run from a single speaker with 12 frames up to 5 speakers with 300.
    for (const Case& c : std::vector<Case>{{12, 1, 1}, {40, 2, 2}, {150, 3, 3}, {300, 5, 4}}) {
        const Sample s = sample(c.T, c.S, 128, c.seed);
        const OfflineDiarizerConfig settings = vbxConfig();
        const VBxOutput output = VBxClustering(settings, psi).refine(s.rho, s.labels);
        const nlohmann::json expected = reference(s, c.S, psi, settings);
        ASSERT_FALSE(expected.is_null()) << "the numpy reference did not run (/usr/bin/python3 with python3-numpy)";
        ASSERT_EQ(output.numClusters, static_cast<int64_t>(c.S));
        // Both must stop after the same number of iterations; each ELBO matches within 1e-9
        // relative to its size, and absolutely below magnitude 1.
        ASSERT_EQ(output.elbos.size(), expected["elbos"].size()) << "T " << c.T;
        for (size_t i = 0; i < output.elbos.size(); ++i) {
            const double want = expected["elbos"][i].get<double>();
            EXPECT_NEAR(output.elbos[i], want, 1e-9 * std::max(1.0, std::fabs(want)))
                << "T " << c.T << " iteration " << i;
        }
        for (size_t k = 0; k < c.S; ++k) EXPECT_NEAR(output.pi[k], expected["pi"][k].get<double>(), 1e-9);
        for (size_t t = 0; t < c.T; ++t) {
            size_t best = 0;
            for (size_t k = 0; k < c.S; ++k) {
                const double want = expected["gamma"][t][k].get<double>();
                EXPECT_NEAR(output.gamma[t][k], want, 1e-9) << "T " << c.T << " frame " << t;
                // best is the reference's most likely cluster; the strict > keeps the first column
                // on ties, and the hard label must match it.
                if (want > expected["gamma"][t][best].get<double>()) best = k;
            }
            EXPECT_EQ(output.hardClusters[0][t], static_cast<int64_t>(best)) << "T " << c.T << " frame " << t;
        }
    }
}

// The products run on the calling thread even when nothing else has used
// the library yet: its own threads would spin beside the task pool's.
TEST(VBxClustering, KeepsTheLinearAlgebraLibraryOnOneThread) {
    // If the library already runs one thread, the test could not tell whether refine changed it.
    if (openblas_get_num_threads() == 1) GTEST_SKIP() << "the library starts on one thread here";
    const Sample s = sample(40, 2, 128, 2);
    VBxClustering(vbxConfig(), fixturePsi()).refine(s.rho, s.labels);
    EXPECT_EQ(openblas_get_num_threads(), 1);
}

// With zero iterations, gamma is the warm start: a softmax of 7 × one-hot, so a labelled column
// gets e^7/(e^7+1) and the other 1/(e^7+1). The cluster count is the number of distinct labels,
// labels that reach past it clamp to the last column, frames without a label are uniform, and
// extra labels are dropped. pi is uniform and no ELBO is recorded.
TEST(VBxClustering, WarmStartOfTheLabels) {
    const double e7 = std::exp(7.0);
    const Rows rho = {{1, 0}, {0, 1}, {1, 1}};
    struct Case {
        const char* name;
        Labels labels;
        int64_t S;
        Rows gamma;  // after the warm start, with no iteration
    };
    const std::vector<Case> cases = {
        {"two clusters",
         {0, 1, 1},
         2,
         {{e7 / (e7 + 1), 1 / (e7 + 1)}, {1 / (e7 + 1), e7 / (e7 + 1)}, {1 / (e7 + 1), e7 / (e7 + 1)}}},
        {"distinct labels, not the largest + 1; 2 clamps to column 1",
         {0, 2},
         2,
         {{e7 / (e7 + 1), 1 / (e7 + 1)}, {1 / (e7 + 1), e7 / (e7 + 1)}, {0.5, 0.5}}},
        {"no labels: one uniform cluster", {}, 1, {{1}, {1}, {1}}},
        {"labels past the frames are left out", {0, 0, 0, 1}, 1, {{1}, {1}, {1}}},
    };
    for (const Case& c : cases) {
        // psi {1, 1} matches the two-value rho rows.
        const VBxOutput output = VBxClustering(vbxConfig(0), std::vector<double>{1, 1}).refine(rho, c.labels);
        EXPECT_EQ(output.numClusters, c.S) << c.name;
        ASSERT_EQ(output.gamma.size(), 3u) << c.name;
        for (size_t t = 0; t < 3; ++t)
            for (size_t k = 0; k < static_cast<size_t>(c.S); ++k)
                EXPECT_NEAR(output.gamma[t][k], c.gamma[t][k], 1e-15) << c.name << " " << t << " " << k;
        EXPECT_EQ(output.pi, std::vector<double>(static_cast<size_t>(c.S), 1.0 / static_cast<double>(c.S))) << c.name;
        EXPECT_TRUE(output.elbos.empty()) << c.name;
    }
    // With iterations, one label throughout keeps a single cluster holding all the weight.
    const VBxOutput single = VBxClustering(vbxConfig(), std::vector<double>{1, 1}).refine(rho, {0, 0, 0});
    EXPECT_EQ(single.hardClusters, (std::vector<Labels>{{0, 0, 0}}));
    EXPECT_EQ(single.pi, (std::vector<double>{1.0}));
}

TEST(VBxClustering, DegenerateInputGivesDefinedOutputsAndLogLines) {
    platform::ScopedSystemLogRecorder recorder;
    const VBxClustering vbx(vbxConfig(), std::vector<double>(128, 1.0));
    // No frames, or frames with empty vectors, give a default VBxOutput and an error log line.
    EXPECT_EQ(vbx.refine({}, {}), VBxOutput{});
    EXPECT_EQ(vbx.refine({{}, {}}, {0, 1}), VBxOutput{});
    EXPECT_TRUE(recorder->contains(platform::SystemLogType::error, "VBx received empty feature vectors"));

    // A psi of the wrong length falls back to phi = 1.
    const Sample s = sample(30, 2, 128, 9);
    // A psi of 127 values against 128-value rho must give exactly the run with phi all ones.
    const VBxOutput identity = VBxClustering(vbxConfig(), std::vector<double>(128, 1.0)).refine(s.rho, s.labels);
    EXPECT_EQ(VBxClustering(vbxConfig(), std::vector<double>(127, 0.7)).refine(s.rho, s.labels), identity);
    EXPECT_TRUE(
        recorder->contains(platform::SystemLogType::error,
                           "PLDA psi dimension (127) mismatches rho dimension (128); falling back to identity"));

    // Short vectors count as zeros, long ones are cut, labels past the frames are ignored.
    Rows ragged = s.rho;
    Rows padded = s.rho;
    // Row 3 cut to 100 values must act like the same values padded with zeros, row 5's extra value
    // is ignored, and so is the label past the last frame.
    ragged[3].resize(100);
    padded[3] = ragged[3];
    padded[3].resize(128, 0.0);
    ragged[5].push_back(42);
    Labels longer = s.labels;
    longer.push_back(1);
    EXPECT_EQ(vbx.refine(ragged, longer), vbx.refine(padded, s.labels));

    // In sample(30, 2, …) each speaker has 15 frames; frames 9, 19 and 29 belong to speaker 1 but
    // are labelled 0, giving 18 for cluster 0 and 12 for cluster 1.
    EXPECT_TRUE(recorder->contains("VBx warm start clusters: 2 histogram: [0: 18, 1: 12]"));
    bool weights = false;
    for (const auto& line : recorder->messages("OfflineVBx"))
        weights = weights || (line.starts_with("VBx mixture weights \u2013 min: ") && line.ends_with(", count: 2"));
    EXPECT_TRUE(weights);
}

// The loop stops at the first ELBO change smaller than the tolerance, and every earlier change
// must be at least that large.
TEST(VBxClustering, StopsWhenTheEvidenceChangesByLessThanTheTolerance) {
    const Sample s = sample(80, 3, 128, 5);
    for (const double tolerance : {1e-4, 1.0, 1e300}) {
        const VBxOutput output = VBxClustering(vbxConfig(50, tolerance), fixturePsi()).refine(s.rho, s.labels);
        const auto& elbos = output.elbos;
        ASSERT_GE(elbos.size(), 2u) << tolerance;
        EXPECT_LT(std::fabs(elbos.back() - elbos[elbos.size() - 2]), tolerance);
        for (size_t i = 1; i + 1 < elbos.size(); ++i) EXPECT_GE(std::fabs(elbos[i] - elbos[i - 1]), tolerance);
    }
    // Even a tolerance of 1e300 yields two ELBOs, because a change needs two values; a tolerance
    // of 1e-300 runs to the cap, giving one ELBO per iteration.
    EXPECT_EQ(VBxClustering(vbxConfig(50, 1e300), fixturePsi()).refine(s.rho, s.labels).elbos.size(), 2u);
    EXPECT_EQ(VBxClustering(vbxConfig(3, 1e-300), fixturePsi()).refine(s.rho, s.labels).elbos.size(), 3u);
}

TEST(VBxClustering, SizeLimitsFailBeforeAnyDataIsRead) {
    // 2^31 exceeds every single limit; the checks fire in the order frames, speakers, dimension,
    // then product. 2^15 and 2^16 each pass alone, but their product, 2^31, fails.
    const int64_t big = int64_t{1} << 31;
    struct Case {
        int64_t T, D, S;
        std::string message;
    };
    const std::vector<Case> cases = {
        {big, big, big, "ASR processing failed: VBx frame count exceeds supported range"},
        {10, big, big, "ASR processing failed: VBx speaker count exceeds supported range"},
        {10, big, 2, "ASR processing failed: VBx feature dimension exceeds supported range"},
        {10, int64_t{1} << 15, int64_t{1} << 16,
         "ASR processing failed: VBx speaker count × feature dimension exceeds supported range"},
    };
    for (const Case& c : cases) {
        try {
            (void)VBxClustering::runVBx({}, c.T, c.D, {}, {}, c.S, 20, 1e-4, 0.07, 0.8, 7.0);
            ADD_FAILURE() << c.message;
        } catch (const ASRError& error) {
            EXPECT_EQ(error.what(), c.message);
        }
    }
}

TEST(VBxClustering, ConstraintsReclusterWithKMeansOutsideTheBounds) {
    platform::ScopedSystemLogRecorder recorder;
    // The bounds allow 2 to 4 speakers: 1 cluster is raised to 2, 6 are lowered to 4, and 3 is
    // left as VBx found it.
    const SpeakerCountConstraints bounds{std::nullopt, 2, 4};
    struct Case {
        size_t k;
        int64_t expected;
        bool adjusted;
    };
    for (const Case& c : std::vector<Case>{{1, 2, true}, {6, 4, true}, {3, 3, false}}) {
        const Sample s = sample(60, c.k, 128, 20 + c.k);
        const Sample raw = sample(60, c.k, 256, 40 + c.k);
        const VBxClustering vbx(vbxConfig(), fixturePsi());
        const VBxOutput refined = vbx.refine(s.rho, s.labels);
        const VBxOutput output = vbx.refineWithConstraints(s.rho, raw.rho, s.labels, bounds);
        EXPECT_EQ(output.numClusters, c.expected) << c.k;
        EXPECT_EQ(output.wasAdjusted, c.adjusted) << c.k;
        // Re-clustering changes only the hard labels, centroids and counts; gamma, pi and the
        // ELBOs stay those of plain refine, so gamma still has k columns.
        EXPECT_EQ(output.gamma, refined.gamma) << c.k;
        EXPECT_EQ(output.pi, refined.pi) << c.k;
        EXPECT_EQ(output.elbos, refined.elbos) << c.k;
        if (!c.adjusted) {
            EXPECT_EQ(output, refined);
            continue;
        }
        EXPECT_EQ(output.originalClusterCount, static_cast<int64_t>(c.k));
        ASSERT_EQ(output.hardClusters.size(), 1u);
        ASSERT_EQ(output.hardClusters[0].size(), 60u);
        for (int64_t label : output.hardClusters[0]) EXPECT_TRUE(label >= 0 && label < c.expected);
        EXPECT_EQ(output.centroids.size(), static_cast<size_t>(c.expected));
        EXPECT_EQ(output.gamma[0].size(), c.k);
        EXPECT_TRUE(recorder->contains("Speaker count " + std::to_string(c.k) +
                                       " outside bounds [2, 4]; re-clustering to " + std::to_string(c.expected)));
    }
    const Sample s = sample(20, 2, 128, 3);
    const VBxClustering vbx(vbxConfig(), fixturePsi());
    // Without constraints the result must equal plain refine.
    EXPECT_EQ(vbx.refineWithConstraints(s.rho, s.rho, s.labels, std::nullopt), vbx.refine(s.rho, s.labels));
}
