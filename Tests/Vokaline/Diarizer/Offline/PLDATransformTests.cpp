/*
 * Checks that PLDATransform projects 256-value embeddings through the PldaRho model into 128-value
 * rows equal to a plain product with the fixture matrix W. It also checks how many predictions
 * each call makes: one warm-up per non-empty call, then one per batch of up to 32. Wrong input
 * lengths and malformed model outputs must throw descriptive errors and leave the transform
 * usable, and a stop request must end a call before its next batch. The helpers load model
 * bundles, read W from raw floats and build seeded random embeddings; the last test covers the
 * static score and phiParameters.
 */
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Files/FileContents.h"
#include "TestPaths.h"
#include "Vokaline/Diarizer/DiarizerTestSupport.h"
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "Vokaline/Diarizer/Offline/Extraction/PLDATransform.h"
#include "Vokaline/Support/FixtureFolders.h"

#include <cmath>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

using namespace vokaline;
namespace fs = std::filesystem;
using lorvane::testing::diarizerFixtures;

namespace {

// The model comes back shared, so a test can reset and read its prediction counter while a
// PLDATransform holds the same model.
std::shared_ptr<coreml::MLModel> bundleModel(const fs::path& bundle) { return coreml::MLModel::load(bundle); }

std::shared_ptr<coreml::MLModel> pldaModel() {
    return bundleModel(diarizerFixtures / "speaker-diarization" / "PldaRho.mlmodelc");
}

// W of the fixture: 256 × 128, row-major.
std::vector<float> fixtureWeights() {
    // The file is raw floats; the vector is sized to whole floats, so any trailing bytes that do
    // not make a full float are not copied.
    const std::string bytes = platform::readFileContents(diarizerFixtures / "plda-w.f32");
    std::vector<float> weights(bytes.size() / sizeof(float));
    std::memcpy(weights.data(), bytes.data(), weights.size() * sizeof(float));
    return weights;
}

std::vector<std::vector<float>> embeddings(size_t count, uint64_t seed) {
    std::mt19937_64 generator(seed);
    std::normal_distribution<float> normal;
    std::vector<std::vector<float>> result(count, std::vector<float>(256));
    for (auto& embedding : result)
        for (float& value : embedding) value = normal(generator);
    return result;
}

}  // namespace

TEST(PLDATransform, ProjectsInBatchesOfThirtyTwoAfterOneWarmUp) {
    const auto rho = pldaModel();
    const auto weights = fixtureWeights();
    ASSERT_EQ(weights.size(), 256u * 128u);
    PLDATransform transform(rho, {1, 2});
    struct Case {
        size_t count;
        uint64_t predictions;
    };
    // Expected predictions: 0 rows make none, not even the warm-up; 1 row makes warm-up + 1 batch
    // = 2; 33 rows make warm-up + batches of 32 and 1 = 3; 64 rows make warm-up + 2 × 32 = 3.
    for (const Case& c : std::vector<Case>{{0, 0}, {1, 2}, {33, 3}, {64, 3}}) {
        // The counter is reset in every case, so the warm-up is counted again on each call.
        rho->resetPredictionCount();
        // The count doubles as the seed, so every case projects different data.
        const auto input = embeddings(c.count, c.count);
        const auto rows = transform.transform(input);
        EXPECT_EQ(rho->predictionCount(), c.predictions) << c.count;
        ASSERT_EQ(rows.size(), c.count);
        for (size_t i = 0; i < c.count; ++i) {
            ASSERT_EQ(rows[i].size(), 128u);
            for (size_t j = 0; j < 128; ++j) {
                double expected = 0;
                // W is row-major 256 × 128, so element (k, j) sits at k * 128 + j; the sum is
                // taken in double, and the 1e-3 tolerance absorbs the model's float rounding.
                for (size_t k = 0; k < 256; ++k) expected += static_cast<double>(input[i][k]) * weights[k * 128 + j];
                EXPECT_NEAR(rows[i][j], expected, 1e-3) << c.count << " row " << i << " column " << j;
            }
        }
    }
    // The single-embedding overload must give exactly what the batch overload gives for the same
    // row.
    const auto single = transform.transform(embeddings(1, 1)[0]);
    EXPECT_EQ(single, transform.transform(embeddings(1, 1))[0]);
}

TEST(PLDATransform, RefusesWrongInputsAndBrokenOutputsAndStaysUsable) {
    const auto rho = pldaModel();
    PLDATransform transform(rho, {});
    auto input = embeddings(40, 7);
    input[35].resize(255);
    rho->resetPredictionCount();
    EXPECT_EQ(test::offlineFailure([&] { transform.transform(input); }),
              "Invalid configuration: Expected 256-dim embeddings, got 255");
    EXPECT_EQ(test::offlineFailure([&] { transform.transform(std::vector<float>(255)); }),
              "Invalid configuration: Expected 256-dim embedding, got 255");
    EXPECT_EQ(rho->predictionCount(), 0u) << "lengths are checked before any prediction";
    // A call after the failed ones still projects normally.
    EXPECT_EQ(transform.transform(embeddings(3, 1)).size(), 3u);

    const fs::path variants = diarizerFixtures / "variants";
    struct Case {
        const char* bundle;
        std::string description;
    };
    // Each variant bundle breaks the rho output in a different way: its name, its data type or its
    // length.
    const std::vector<Case> cases = {
        {"PldaRho-renamed.mlmodelc", "Processing failed: PldaRho model did not produce rho output"},
        {"PldaRho-float16.mlmodelc", "Processing failed: PldaRho rho output has unsupported data type 65552"},
        {"PldaRho-narrow.mlmodelc", "Processing failed: PldaRho rho output holds 128 values; expected 256"},
    };
    for (const Case& c : cases) {
        PLDATransform broken(bundleModel(variants / c.bundle), {});
        EXPECT_EQ(test::offlineFailure([&] { broken.transform(embeddings(2, 3)); }), c.description) << c.bundle;
    }

    // With no model, an empty batch still returns an empty result, and a wrong length is reported
    // before the missing model.
    PLDATransform withoutModel(nullptr, {});
    EXPECT_TRUE(withoutModel.transform(std::vector<std::vector<float>>{}).empty());
    EXPECT_EQ(test::offlineFailure([&] { withoutModel.transform(embeddings(2, 3)); }),
              "Processing failed: No PldaRho model to project embeddings with");
    EXPECT_EQ(test::offlineFailure([&] { withoutModel.transform(std::vector<float>(255)); }),
              "Invalid configuration: Expected 256-dim embedding, got 255");
}

TEST(PLDATransform, StopRequestEndsTheCallBeforeTheNextBatch) {
    const auto rho = pldaModel();
    PLDATransform transform(rho, {});
    std::stop_source stop;
    // The stop is requested before the call starts, yet the warm-up still runs, so the token is
    // checked only before each batch.
    stop.request_stop();
    rho->resetPredictionCount();
    EXPECT_THROW(transform.transform(embeddings(40, 2), stop.get_token()), platform::CancellationError);
    EXPECT_EQ(rho->predictionCount(), 1u) << "only the warm-up ran";
}

// Expected scores: a vector against itself gives 1 and against its negation gives −1. Vectors of
// length 127, vectors of different lengths and an all-zero vector each give 0.
TEST(PLDATransform, ScoreAndPsi) {
    std::vector<double> a(128);
    for (size_t i = 0; i < a.size(); ++i) a[i] = std::sin(static_cast<double>(i) + 1);
    std::vector<double> negative = a;
    for (double& value : negative) value = -value;
    struct Case {
        std::vector<double> a, b;
        double score;
    };
    const std::vector<Case> cases = {
        {a, a, 1.0},
        {a, negative, -1.0},
        {std::vector<double>(127, 1.0), std::vector<double>(127, 1.0), 0.0},
        {std::vector<double>(128, 0.0), a, 0.0},
        {a, std::vector<double>(129, 1.0), 0.0},
    };
    for (const Case& c : cases) EXPECT_NEAR(PLDATransform::score(c.a, c.b), c.score, 1e-12);

    // phiParameters returns psi unchanged, even a value as small as 1e-20.
    const std::vector<double> psi = {0.25, 3, 7.5, 1e-20, 2};
    EXPECT_EQ(PLDATransform(pldaModel(), psi).phiParameters(), psi);
}
