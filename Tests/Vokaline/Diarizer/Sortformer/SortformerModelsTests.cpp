/*
 * Tests SortformerModels against small CoreML fixture models with known arithmetic. Each fixture
 * chunk embedding row is the mean of 8 mel frames, repeated four times across 512 values. Each
 * prediction is a sigmoid of four embedding bands. The tests cover the input arrays sized once per
 * configuration and how runMainModel copies, zero-pads or truncates the chunk, FIFO and cache into
 * them. They also cover reading outputs under alternate names, padded strides or Float16,
 * rejecting lengths beyond 32 bits, CI-dependent compute units, and loading either from the hub
 * (with one repair of a damaged cache) or from a local package compiled to a temporary folder.
 */
#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLModelError.h"
#include "Platform/CoreML/MLState.h"
#include "TestPaths.h"
#include "Vokaline/Diarizer/Sortformer/SortformerError.h"
#include "Vokaline/Diarizer/Sortformer/SortformerModels.h"
#include "Vokaline/Diarizer/Sortformer/SortformerTestSupport.h"
#include "Vokaline/Hub/Catalogue/Repo.h"
#include "Vokaline/Hub/HubTestSupport.h"
#include "Vokaline/Shared/DiarizerError.h"
#include "Vokaline/Support/FixtureFolders.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::HubTest;
namespace fs = std::filesystem;
using lorvane::testing::sortformerFixtures;
using vokaline::test::embeddingWidth;

namespace {

std::shared_ptr<coreml::MLModel> fixtureModel(const fs::path& folder) {
    return coreml::MLModel::load(sortformerFixtures / folder);
}

// Reads through value(i) by logical element index, so arrays with padded strides still come out
// dense.
std::vector<float> arrayValues(const coreml::MLMultiArray& array) {
    std::vector<float> values(static_cast<size_t>(array.count()));
    for (int64_t i = 0; i < array.count(); ++i) values[size_t(i)] = static_cast<float>(array.value(i));
    return values;
}

// Values counting up from `first`, one per element.
std::vector<float> counting(size_t count, float first) {
    // The pattern wraps every 1000 elements, so values stay within one of `first`; index 1000
    // gives `first` again.
    std::vector<float> values(count);
    for (size_t i = 0; i < count; ++i) values[i] = first + static_cast<float>(i % 1000) * 0.001f;
    return values;
}

// The fixture's prediction row for one embedding row: sigmoid(4 × (e[band] + 8)).
std::vector<float> expectedRow(const float* embedding) {
    std::vector<float> row;
    // Four speaker slots, one band each; an embedding value of −8 in a band gives sigmoid(0) =
    // 0.5.
    for (int band : {7, 15, 27, 44}) row.push_back(1.0f / (1.0f + std::exp(-4.0f * (embedding[band] + 8.0f))));
    return row;
}

}  // namespace

TEST(SortformerModels, AllocatesTheInputArraysOncePerConfiguration) {
    struct Case {
        const SortformerConfig& config;
        int64_t chunkFrames, fifoLen;
    };
    // One loaded model serves all three configurations; only the input arrays depend on the
    // configuration.
    const auto model = fixtureModel("repository/Sortformer_v2.1.mlmodelc");
    for (const Case& c :
         {Case{SortformerConfig::defaultPreset(), 112, 40}, Case{SortformerConfig::balancedV2(), 112, 188},
          Case{SortformerConfig::highContextV2_1(), 3048, 40}}) {
        const SortformerModels models(c.config, model, 0.5);
        EXPECT_EQ(models.chunkArray->shape(), (std::vector<int64_t>{1, c.chunkFrames, 128}));
        EXPECT_EQ(models.fifoArray->shape(), (std::vector<int64_t>{1, c.fifoLen, 512}));
        EXPECT_EQ(models.spkcacheArray->shape(), (std::vector<int64_t>{1, 188, 512}));
        for (const auto& array : {models.chunkArray, models.fifoArray, models.spkcacheArray})
            EXPECT_EQ(array->dataType(), coreml::MLMultiArrayDataType::Float32);
        for (const auto& array : {models.chunkLengthsArray, models.fifoLengthsArray, models.spkcacheLengthsArray}) {
            EXPECT_EQ(array->shape(), (std::vector<int64_t>{1}));
            EXPECT_EQ(array->dataType(), coreml::MLMultiArrayDataType::Int32);
        }
        EXPECT_EQ(models.compilationDuration, 0.5);
        // Copies share the arrays.
        const SortformerModels copy = models;
        EXPECT_EQ(copy.chunkArray, models.chunkArray);
    }

    SortformerConfig invalid = SortformerConfig::defaultPreset();
    invalid.chunkLeftContext = -1;
    // Validation runs in the constructor, so an invalid configuration fails before any array is
    // allocated.
    EXPECT_EQ(test::sortformerFailure([&] { SortformerModels(invalid, model, 0); }),
              "Configuration error: chunkLeftContext must be at least 0, got -1");
}

TEST(SortformerModels, RunMainModelFillsTheInputsAndReadsTheOutputs) {
    const SortformerConfig& config = SortformerConfig::defaultPreset();
    const SortformerModels models(config, fixtureModel("repository/Sortformer_v2.1.mlmodelc"), 0);

    // A short chunk, a long FIFO, an empty cache.
    const auto chunk = counting(100 * 128, 0.1f);
    const auto fifo = counting(45 * embeddingWidth, -0.5f);
    // The chunk fills 100 of the 112 array rows, so the rest must be zeroed. The FIFO holds 45
    // rows but its length is 40, so only the first 40 are copied.
    const auto output = models.runMainModel(chunk, 100, {}, 0, fifo, 40, config);

    auto chunkInput = arrayValues(*models.chunkArray);
    EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), chunkInput.begin()));
    EXPECT_TRUE(std::all_of(chunkInput.begin() + 100 * 128, chunkInput.end(), [](float v) { return v == 0; }));
    EXPECT_EQ(arrayValues(*models.fifoArray), std::vector<float>(fifo.begin(), fifo.begin() + 40 * embeddingWidth));
    EXPECT_EQ(arrayValues(*models.spkcacheArray), std::vector<float>(188 * embeddingWidth, 0.0f));
    EXPECT_EQ(models.chunkLengthsArray->value(0), 100);
    EXPECT_EQ(models.fifoLengthsArray->value(0), 40);
    EXPECT_EQ(models.spkcacheLengthsArray->value(0), 0);

    EXPECT_EQ(output.chunkLength, 13);  // ceil(100 / 8)
    // The model emits 112 / 8 = 14 rows even though only 13 are valid.
    ASSERT_EQ(output.chunkEmbeddings.size(), size_t(14) * embeddingWidth);
    // Output frame 3: the mean of mel frames 24…31, repeated four times.
    for (int j : {0, 5, 127, 128, 511}) {
        float sum = 0;
        for (int frame = 24; frame < 32; ++frame) sum += chunkInput[size_t(frame * 128 + j % 128)];
        EXPECT_NEAR(output.chunkEmbeddings[size_t(3 * embeddingWidth + j)], sum / 8, 1e-5f) << j;
    }
    // 40 FIFO rows, then the chunk's 14 rows.
    ASSERT_EQ(output.predictions.size(), size_t(40 + 14) * 4);
    const auto fifoRow = expectedRow(fifo.data() + 7 * embeddingWidth);
    for (int s = 0; s < 4; ++s) EXPECT_NEAR(output.predictions[size_t(7 * 4 + s)], fifoRow[size_t(s)], 1e-6f);
    const auto chunkRow = expectedRow(output.chunkEmbeddings.data() + 3 * embeddingWidth);
    for (int s = 0; s < 4; ++s) EXPECT_NEAR(output.predictions[size_t((40 + 3) * 4 + s)], chunkRow[size_t(s)], 1e-6f);

    // Then a long chunk and a short cache: the rest of each array is zero again.
    const auto longChunk = counting(130 * 128, 0.2f);
    const auto cache = counting(10 * embeddingWidth, 0.3f);
    // The chunk of 130 rows is cut to 112, and the FIFO from the first call must be cleared to
    // zeros rather than left stale.
    const auto second = models.runMainModel(longChunk, 112, cache, 10, {}, 0, config);
    EXPECT_EQ(arrayValues(*models.chunkArray), std::vector<float>(longChunk.begin(), longChunk.begin() + 112 * 128));
    auto cacheInput = arrayValues(*models.spkcacheArray);
    EXPECT_TRUE(std::equal(cache.begin(), cache.end(), cacheInput.begin()));
    EXPECT_TRUE(
        std::all_of(cacheInput.begin() + 10 * embeddingWidth, cacheInput.end(), [](float v) { return v == 0; }));
    EXPECT_EQ(arrayValues(*models.fifoArray), std::vector<float>(40 * embeddingWidth, 0.0f));
    EXPECT_EQ(second.chunkLength, 14);
    EXPECT_EQ(second.predictions.size(), size_t(10 + 14) * 4);
    // The fixture counts its predictions, so each runMainModel call is exactly one prediction.
    EXPECT_EQ(models.mainModel->predictionCount(), 2u);
}

TEST(SortformerModels, OutputNamesAndTheirFallbacks) {
    const SortformerConfig& config = SortformerConfig::defaultPreset();
    const SortformerModels reference(config, fixtureModel("repository/Sortformer_v2.1.mlmodelc"), 0);
    const auto chunk = counting(112 * 128, -0.3f);
    const auto fifo = counting(5 * embeddingWidth, 0.4f);
    // The reference run on the standard fixture gives the values that every variant that succeeds
    // must reproduce.
    const auto expected = reference.runMainModel(chunk, 104, {}, 0, fifo, 5, config);

    struct Case {
        const char* variant;
        std::string failure;  // empty: reads the same values as the reference
    };
    const std::vector<Case> cases = {
        {"plain_names", ""},
        {"both_names", ""},  // the plain names hold other values
        {"padded_strides", ""},
        {"empty_lengths_out", ""},
        {"half_embeddings", ""},
        {"empty_lengths", "Inference failed: Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out"},
        {"float_lengths", "Inference failed: Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out"},
        {"no_embeddings", "Inference failed: Missing chunk_pre_encoder_embs_out"},
        {"no_predictions", "Inference failed: Missing speaker_preds or speaker_preds_out"},
        {"half_embeddings without model state", "Inference failed: Missing chunk_pre_encoder_embs_out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        const std::string name = c.variant;
        // The word before the first space names the fixture folder; a trailing " without model
        // state" reuses that fixture with the platform flag turned off.
        const std::string variant = name.substr(0, name.find(' '));
        const SortformerModels models(config, fixtureModel(fs::path("variants") / (variant + ".mlmodelc")), 0);
        // The Float16 fallback is taken only where the platform offers model state.
        coreml::setPlatformSupportsModelStateForTesting(variant != name ? std::optional<bool>(false) : std::nullopt);
        if (!c.failure.empty()) {
            EXPECT_EQ(test::sortformerFailure([&] { models.runMainModel(chunk, 104, {}, 0, fifo, 5, config); }),
                      c.failure);
            // The flag is restored before skipping to the next case so that it cannot leak into
            // later cases.
            coreml::setPlatformSupportsModelStateForTesting(std::nullopt);
            continue;
        }
        const auto output = models.runMainModel(chunk, 104, {}, 0, fifo, 5, config);
        EXPECT_EQ(output.predictions, expected.predictions);
        EXPECT_EQ(output.chunkLength, expected.chunkLength);
        ASSERT_EQ(output.chunkEmbeddings.size(), expected.chunkEmbeddings.size());
        for (size_t i = 0; i < output.chunkEmbeddings.size(); ++i) {
            // Float16 keeps about three decimal digits.
            ASSERT_NEAR(output.chunkEmbeddings[i], expected.chunkEmbeddings[i], 2e-3f) << i;
        }
    }
}

// This proves the padded_strides case above really exercises stride handling. Its outputs use a
// row stride of 8 for 4 speakers and 520 for 512 embedding values, instead of contiguous rows.
TEST(SortformerModels, PaddedFixtureOutputsReallyArePadded) {
    const auto model = fixtureModel("variants/padded_strides.mlmodelc");
    const SortformerModels models(SortformerConfig::defaultPreset(), model, 0);
    models.runMainModel(std::vector<float>(112 * 128, 0.5f), 112, {}, 0, {}, 0, SortformerConfig::defaultPreset());
    // The inputs are the arrays that the runMainModel call just filled, passed straight to the raw
    // model to inspect its outputs.
    const coreml::MLDictionaryFeatureProvider inputs(std::map<std::string, coreml::MLFeatureValue>{
        {"chunk", models.chunkArray},
        {"chunk_lengths", models.chunkLengthsArray},
        {"fifo", models.fifoArray},
        {"fifo_lengths", models.fifoLengthsArray},
        {"spkcache", models.spkcacheArray},
        {"spkcache_lengths", models.spkcacheLengthsArray},
    });
    const auto outputs = model->prediction(inputs);
    EXPECT_EQ(outputs->featureValue("speaker_preds_out")->multiArrayValue()->strides(),
              (std::vector<int64_t>{4096, 8, 1}));
    EXPECT_EQ(outputs->featureValue("chunk_pre_encoder_embs_out")->multiArrayValue()->strides(),
              (std::vector<int64_t>{14 * 520, 520, 1}));
}

TEST(SortformerModels, TripwireFailsOnASilentFirstFrame) {
    const SortformerConfig& config = SortformerConfig::defaultPreset();
    const SortformerModels models(config, fixtureModel("variants/tripwire.mlmodelc"), 0);
    // The tripwire fixture fails whenever its first frame holds only the silence value, whatever
    // the later frames contain.
    std::vector<float> chunk(112 * 128, -16.6f);  // the log mel of digital silence
    EXPECT_THROW(models.runMainModel(chunk, 112, {}, 0, {}, 0, config), coreml::MLModelError);
    // Index 77 lies in frame 0, which spans indices 0 … 127.
    chunk[77] = -10.0f;  // one band of the first frame above the silence level
    EXPECT_EQ(models.runMainModel(chunk, 112, {}, 0, {}, 0, config).chunkLength, 14);
    std::fill(chunk.begin(), chunk.begin() + 128, -16.6f);
    // Index 133 is in frame 1, so frame 0 is silent again and the call must fail.
    chunk[128 + 5] = 3.0f;  // only later frames sound
    EXPECT_THROW(models.runMainModel(chunk, 112, {}, 0, {}, 0, config), coreml::MLModelError);
}

TEST(SortformerModels, LengthsBeyond32BitsFailBeforeAnyPrediction) {
    const SortformerConfig& config = SortformerConfig::defaultPreset();
    const SortformerModels models(config, fixtureModel("repository/Sortformer_v2.1.mlmodelc"), 0);
    // 2^32 = 4294967296 is the smallest positive value that does not fit an int32; with 5 added it
    // gives the FIFO message's 4294967301.
    const int64_t tooLong = int64_t{1} << 32;
    EXPECT_EQ(test::sortformerFailure([&] { models.runMainModel({}, tooLong, {}, 0, {}, 0, config); }),
              "Invalid state: chunk_lengths value 4294967296 does not fit a 32-bit integer");
    EXPECT_EQ(test::sortformerFailure([&] { models.runMainModel({}, 0, {}, -tooLong, {}, 0, config); }),
              "Invalid state: spkcache_lengths value -4294967296 does not fit a 32-bit integer");
    EXPECT_EQ(test::sortformerFailure([&] { models.runMainModel({}, 0, {}, 0, {}, tooLong + 5, config); }),
              "Invalid state: fifo_lengths value 4294967301 does not fit a 32-bit integer");
    // All three checks fire before the model runs, so the prediction count stays zero.
    EXPECT_EQ(models.mainModel->predictionCount(), 0u);
}

TEST(SortformerModels, DefaultConfigurationFollowsCI) {
    {
        // Setting CI, even to an empty string, selects CPU and Neural Engine; only an unset CI
        // gives all compute units.
        lorvane::testing::ScopedEnvironment ci("CI", "");
        const auto configuration = SortformerModels::defaultConfiguration();
        EXPECT_EQ(configuration.computeUnits, coreml::MLComputeUnits::cpuAndNeuralEngine);
        EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
    }
    lorvane::testing::ScopedEnvironment ci("CI", std::nullopt);
    const auto configuration = SortformerModels::defaultConfiguration();
    EXPECT_EQ(configuration.computeUnits, coreml::MLComputeUnits::all);
    EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
}

// The fake hub serves fixture folders under the repository's remote path, and log lines are read
// from the "SortformerModels" category.
class SortformerModelsLoading : public HubTest {
protected:
    std::string repository = repo::remotePath(Repo::sortformer);
    fs::path repositoryFolder() const { return models.path() / "sortformer"; }
    std::vector<std::string> lines() { return log->messages("SortformerModels"); }
};

TEST_F(SortformerModelsLoading, WithoutAVariantNothingIsFetched) {
    hub.addFolderFromDisk(repository, "", sortformerFixtures / "repository");
    SortformerConfig handMade = SortformerConfig::defaultPreset();
    // With no model variant, or with an invalid configuration, loading fails before sending any
    // hub request.
    handMade.modelVariant.reset();
    EXPECT_EQ(test::sortformerFailure([&] { SortformerModels::loadFromHuggingFace(handMade, models.path()); }),
              "Failed to load Sortformer model: Unsupported Sortformer configuration");
    EXPECT_TRUE(hub.requests().empty());

    SortformerConfig invalid = SortformerConfig::defaultPreset();
    invalid.spkcacheLen = 0;
    EXPECT_EQ(test::sortformerFailure([&] { SortformerModels::loadFromHuggingFace(invalid, models.path()); }),
              "Configuration error: spkcacheLen must be at least 1, got 0");
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(SortformerModelsLoading, FetchesOnlyTheConfiguredBundleAndRepairsOnce) {
    hub.addFolderFromDisk(repository, "", sortformerFixtures / "repository");
    // A slow download shows that the measured duration covers the whole call.
    bool slowed = false;
    const auto progress = [&](const DownloadProgress&) {
        // std::exchange returns the old value, so only the first progress report sleeps for 200
        // ms.
        if (!std::exchange(slowed, true)) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    };
    const auto started = std::chrono::steady_clock::now();
    const auto loaded = SortformerModels::loadFromHuggingFace(SortformerConfig::fastV2_1(), models.path(),
                                                              coreml::MLComputeUnits::all, progress);
    const double outside = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(loaded.mainModel);
    EXPECT_TRUE(slowed);
    // The reported duration must include the 200 ms download pause yet not exceed the time
    // measured around the whole call.
    EXPECT_GE(loaded.compilationDuration, 0.2);
    EXPECT_LE(loaded.compilationDuration, outside);
    EXPECT_TRUE(fs::exists(repositoryFolder() / "Sortformer_v2.1.mlmodelc" / "model.onnx"));
    // Only the v2.1 bundle of the fast configuration is downloaded; the v2 bundle next to it in
    // the repository is not.
    EXPECT_FALSE(fs::exists(repositoryFolder() / "Sortformer_v2.mlmodelc"));
    const auto info = lines();
    ASSERT_EQ(info.size(), 3u);
    EXPECT_EQ(info[0], "Loading Sortformer models from HuggingFace...");
    EXPECT_EQ(info[1], "Downloading Sortformer models from HuggingFace from bundle: Sortformer_v2.1.mlmodelc...");
    EXPECT_TRUE(info[2].starts_with("Sortformer models loaded from HuggingFace in ")) << info[2];
    EXPECT_TRUE(info[2].ends_with("s")) << info[2];

    // A damaged cached bundle is fetched again once.
    fs::remove_all(repositoryFolder());
    fs::create_directories(repositoryFolder());
    // A cache copied from the damaged fixture makes loading fail once, which triggers a single
    // fresh download.
    fs::copy(sortformerFixtures / "damaged", repositoryFolder(), fs::copy_options::recursive);
    const auto repaired = SortformerModels::loadFromHuggingFace(SortformerConfig::fastV2_1(), models.path());
    EXPECT_TRUE(repaired.mainModel);

    // Offline, the damaged cache's error passes on.
    fs::remove_all(repositoryFolder());
    fs::create_directories(repositoryFolder());
    fs::copy(sortformerFixtures / "damaged", repositoryFolder(), fs::copy_options::recursive);
    // Offline, no new download can happen, so the model error from the damaged cache reaches the
    // caller.
    DownloadUtils::enforceOffline = true;
    EXPECT_THROW(SortformerModels::loadFromHuggingFace(SortformerConfig::fastV2_1(), models.path()),
                 coreml::MLModelError);
}

TEST_F(SortformerModelsLoading, LocalPackageIsCompiledEachTimeAndNotKept) {
    const fs::path package = sortformerFixtures / "package" / "Sortformer_v2.1.mlpackage";
    // Counts every entry under the temporary directory whose name starts with "compiled-", so
    // leftover compilations would raise the count.
    const auto countCompiled = [] {
        size_t count = 0;
        const fs::path temporary = fs::temp_directory_path();
        for (const auto& entry :
             fs::recursive_directory_iterator(temporary, fs::directory_options::skip_permission_denied))
            count += entry.path().filename().string().starts_with("compiled-") ? 1 : 0;
        return count;
    };
    const size_t before = countCompiled();
    const auto first = SortformerModels::load(SortformerConfig::defaultPreset(), package);
    const auto second = SortformerModels::load(SortformerConfig::defaultPreset(), package);
    // Each load compiles again and returns its own model instance; nothing is reused between
    // loads.
    EXPECT_NE(first.mainModel, second.mainModel);
    EXPECT_EQ(first.mainModel->configuration().computeUnits, coreml::MLComputeUnits::all);
    EXPECT_EQ(countCompiled(), before);
    const auto info = lines();
    // Two loads write four lines each.
    ASSERT_EQ(info.size(), 8u);
    EXPECT_EQ(info[0], "Loading Sortformer models from local paths (combined pipeline mode)");
    EXPECT_EQ(info[1], "Compiling main model...");
    EXPECT_EQ(info[2], "Loaded main Sortformer model");
    EXPECT_TRUE(info[3].starts_with("Models loaded in ")) << info[3];
    // The loaded model runs.
    const auto output =
        first.runMainModel(std::vector<float>(112 * 128, 0.0f), 112, {}, 0, {}, 0, SortformerConfig::defaultPreset());
    EXPECT_EQ(output.chunkLength, 14);

    EXPECT_THROW(
        SortformerModels::load(SortformerConfig::defaultPreset(), sortformerFixtures / "package" / "Broken.mlpackage"),
        coreml::MLModelError);
    // A package that fails to compile must still leave no compiled folder behind.
    EXPECT_EQ(countCompiled(), before);
}
