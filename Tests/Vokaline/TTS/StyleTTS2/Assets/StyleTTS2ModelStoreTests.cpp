/*
 * Tests StyleTTS2ModelStore with fixture CoreML bundles and the test hub. The fixture copies the
 * eight default bundles into <models>/styletts2 so loading needs no download, serves the bucket 64
 * and 128 bundles from the hub, and leaves the 256 ones empty. Until loadIfNeeded succeeds, every
 * accessor throws notInitialized. Loading brings in the eight models in a fixed order, each with
 * its own compute units, and logs one line per model between a start line and a timing line.
 * bertModel and samplerModel map a token count either to the default models or to a bucket that is
 * fetched and loaded on first use.
 */
#include "Platform/CoreML/MLModel.h"
#include "TestPaths.h"
#include "Vokaline/Hub/Catalogue/ModelNames.h"
#include "Vokaline/Hub/HubTestSupport.h"
#include "Vokaline/Support/FixtureFolders.h"
#include "Vokaline/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.h"
#include "Vokaline/TTS/StyleTTS2/StyleTTS2Error.h"

using namespace vokaline;
using coreml::MLComputeUnits;
using lorvane::testing::HubTest;
using lorvane::testing::thrownBy;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;
using lorvane::testing::styletts2Fixtures;
using lorvane::testing::styletts2Repository;

namespace {

// This is the load order, which is also the order of the "Loaded" log lines and of the placements
// checked below.
const Lines baseOrder = {"text_encoder_fp16.mlmodelc",       "bert_fp16.mlmodelc",
                         "ref_encoder_fp16.mlmodelc",        "fused_diffusion_sampler_fp16.mlmodelc",
                         "duration_predictor_fp16.mlmodelc", "fused_f0n_har_source.mlmodelc",
                         "decoder_pre_fp16.mlmodelc",        "decoder_upsample_fp16.mlmodelc"};

// Hub test fixture holding a models folder, the hub and a log, with the StyleTTS2 bundles laid out
// before each test.
class StyleTTS2Store : public HubTest {
protected:
    // The eight default bundles in <models>/styletts2, so loading needs no download.
    void SetUp() override {
        HubTest::SetUp();
        fs::create_directories(folder());
        for (const std::string& name : baseOrder)
            fs::copy(styletts2Fixtures / name, folder() / name, fs::copy_options::recursive);
        // Buckets 64 and 128 are served from real fixture bundles, so their first use downloads
        // working models.
        for (const int bucket : {64, 128})
            for (const std::string& name : ModelNames::StyleTTS2::bucketModels(bucket))
                hub.addFolderFromDisk(styletts2Repository, name, styletts2Fixtures / name);
        // The hub's 256 bundles are empty folders.
        for (const std::string& name : ModelNames::StyleTTS2::bucketModels(256))
            hub.addFolder(styletts2Repository, name);
    }
    fs::path folder() const { return models.path() / "styletts2"; }
    // Only the lines tagged "StyleTTS2ModelStore", so hub logging does not disturb the counts.
    Lines storeLog() { return log->messages("StyleTTS2ModelStore"); }
    // Returns the message of the StyleTTS2Error that call throws.
    static std::string failure(const std::function<void()>& call) { return thrownBy<StyleTTS2Error>(call).what(); }

    // Every accessor of a base model fails as not initialised.
    static void expectNoBaseModels(const StyleTTS2ModelStore& store) {
        using Accessor = std::shared_ptr<coreml::MLModel> (StyleTTS2ModelStore::*)() const;
        // Member-function pointers let one loop call each of the eight accessors of the const
        // store.
        for (const Accessor accessor :
             {&StyleTTS2ModelStore::textEncoder, &StyleTTS2ModelStore::bert, &StyleTTS2ModelStore::refEncoder,
              &StyleTTS2ModelStore::fusedDiffusionSampler, &StyleTTS2ModelStore::durationPredictor,
              &StyleTTS2ModelStore::fusedF0nHarSource, &StyleTTS2ModelStore::decoderPre,
              &StyleTTS2ModelStore::decoderUpsample})
            EXPECT_EQ(thrownBy<StyleTTS2Error>([&] { (store.*accessor)(); }).kind(),
                      StyleTTS2Error::Kind::notInitialized);
    }
};

// Builds an expected configuration with only computeUnits set, to compare with each loaded model's
// configuration.
coreml::MLModelConfiguration configured(MLComputeUnits units) {
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    return configuration;
}

}  // namespace

TEST_F(StyleTTS2Store, LoadsTheEightBaseModelsInOrderWithTheirPlacement) {
    StyleTTS2ModelStore store(models.path(), MLComputeUnits::cpuAndGPU);
    store.loadIfNeeded();
    const Lines lines = storeLog();
    // Ten lines: the start line, one per model, and the timing line.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines.front(), "Loading StyleTTS2 CoreML models from " + folder().string() + "\u2026");
    for (size_t i = 0; i < baseOrder.size(); ++i) EXPECT_EQ(lines[i + 1], "Loaded " + baseOrder[i]);
    EXPECT_TRUE(lines.back().starts_with("StyleTTS2 default models loaded in ")) << lines.back();
    EXPECT_TRUE(lines.back().ends_with("s"));
    // The last dot four characters from the end means a time such as "1.23s".
    EXPECT_EQ(lines.back().find('.'), lines.back().size() - 4) << "two decimals";
    EXPECT_EQ(store.repoDir(), folder());

    // With cpuAndGPU requested, the models still get differing placements, and only refEncoder's
    // equals the request.
    const std::vector<std::pair<std::shared_ptr<coreml::MLModel>, MLComputeUnits>> placements = {
        {store.textEncoder(), MLComputeUnits::cpuOnly},           {store.bert(), MLComputeUnits::all},
        {store.refEncoder(), MLComputeUnits::cpuAndGPU},          {store.fusedDiffusionSampler(), MLComputeUnits::all},
        {store.durationPredictor(), MLComputeUnits::cpuOnly},     {store.fusedF0nHarSource(), MLComputeUnits::cpuOnly},
        {store.decoderPre(), MLComputeUnits::cpuAndNeuralEngine}, {store.decoderUpsample(), MLComputeUnits::cpuOnly},
    };
    for (size_t i = 0; i < placements.size(); ++i)
        EXPECT_EQ(placements[i].first->configuration(), configured(placements[i].second)) << baseOrder[i];

    // Loaded: nothing is read or logged again, even with the files gone.
    log->clear();
    // With the folder deleted, a second loadIfNeeded still succeeds silently, so it checks the
    // loaded state and not the files.
    fs::remove_all(folder());
    store.loadIfNeeded();
    EXPECT_TRUE(log->messages().empty());
}

// With cpuOnly, every model stays on the CPU, including a bucket model loaded later (100 tokens
// maps to bucket 128).
TEST_F(StyleTTS2Store, CpuOnlyPutsEveryModelOnTheCpu) {
    StyleTTS2ModelStore store(models.path(), MLComputeUnits::cpuOnly);
    store.loadIfNeeded();
    for (const auto& model : {store.bert(), store.refEncoder(), store.decoderPre(), store.bertModel(100)})
        EXPECT_EQ(model->configuration(), configured(MLComputeUnits::cpuOnly));
}

TEST_F(StyleTTS2Store, AFailedLoadLeavesTheStoreEmptyAndARetryLoadsEverything) {
    StyleTTS2ModelStore store(models.path(), MLComputeUnits::all);
    // A damaged decoder_pre is the seventh in the load order, so six models have loaded before the
    // failure.
    fs::remove_all(folder() / "decoder_pre_fp16.mlmodelc");
    fs::copy(fs::path(VOKALINE_MODEL_BUNDLES_DIR) / "damaged.mlmodelc", folder() / "decoder_pre_fp16.mlmodelc");
    const auto error = thrownBy<StyleTTS2Error>([&] { store.loadIfNeeded(); });
    EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::corruptedModel);
    EXPECT_TRUE(std::string(error.what()).starts_with("StyleTTS2 model appears corrupted: decoder_pre_fp16.mlmodelc ("))
        << error.what();
    EXPECT_FALSE(error.underlying().empty());
    // Even the six that loaded are dropped, and repoDir throws the same notInitialized message.
    expectNoBaseModels(store);
    EXPECT_EQ(failure([&] { store.repoDir(); }), failure([] { throw StyleTTS2Error::notInitialized(); }));

    fs::remove_all(folder() / "decoder_pre_fp16.mlmodelc");
    fs::copy(styletts2Fixtures / "decoder_pre_fp16.mlmodelc", folder() / "decoder_pre_fp16.mlmodelc");
    log->clear();
    store.loadIfNeeded();
    // Ten log lines on the retry show loading starts over from the first model.
    EXPECT_EQ(storeLog().size(), 10u) << "all eight load again";
    EXPECT_NE(store.decoderUpsample(), nullptr);
}

TEST_F(StyleTTS2Store, ABucketBundleTheDownloadDidNotBringIsNotFound) {
    StyleTTS2ModelStore store(models.path(), MLComputeUnits::all);
    store.loadIfNeeded();
    // 200 tokens maps to bucket 256, whose hub folders are empty, so its bert bundle is reported
    // as not found.
    EXPECT_EQ(failure([&] { store.bertModel(200); }), "StyleTTS2 model file not found: bert_fp16_t256.mlmodelc");
    EXPECT_EQ(thrownBy<StyleTTS2Error>([&] { store.samplerModel(200); }).kind(),
              StyleTTS2Error::Kind::modelFileNotFound);
}

TEST_F(StyleTTS2Store, ResolvesTokenCountsToTheBaseModelsOrBucketsFetchedOnFirstUse) {
    StyleTTS2ModelStore store(models.path(), MLComputeUnits::all);
    // resolveBucket picks the smallest bucket that holds the count: 100 gives 128 and 10 gives 64.
    EXPECT_EQ(StyleTTS2ModelStore::resolveBucket(100), 128);
    EXPECT_EQ(StyleTTS2ModelStore::resolveBucket(10), 64);
    for (const int count : {10, 100}) {
        EXPECT_EQ(thrownBy<StyleTTS2Error>([&] { store.bertModel(count); }).kind(),
                  StyleTTS2Error::Kind::notInitialized);
        EXPECT_EQ(thrownBy<StyleTTS2Error>([&] { store.samplerModel(count); }).kind(),
                  StyleTTS2Error::Kind::notInitialized);
    }
    expectNoBaseModels(store);
    // Before loading, bucket counts also throw notInitialized without any hub request, so the
    // check comes before any fetch.
    EXPECT_TRUE(hub.requests().empty());

    store.loadIfNeeded();
    // Counts 0 and 57 use the default models, and 58 is the first count to go to a bucket.
    EXPECT_EQ(store.bertModel(57), store.bert());
    EXPECT_EQ(store.bertModel(0), store.bert());
    EXPECT_EQ(store.samplerModel(57), store.fusedDiffusionSampler());

    log->clear();
    // The first use of bucket 64 downloads both of its bundles but loads only bert, as the single
    // log line shows.
    const auto bert64 = store.bertModel(58);
    EXPECT_TRUE(fs::exists(folder() / "fused_diffusion_sampler_fp16_t64.mlmodelc/model.onnx"))
        << "the first request of a bucket fetches both its bundles";
    EXPECT_EQ(storeLog(), Lines{"Loaded bert_fp16_t64.mlmodelc"});
    EXPECT_EQ(bert64->configuration(), configured(MLComputeUnits::all));
    // The bucket model's tokens input is fixed at shape {1, 64}.
    EXPECT_EQ(bert64->modelDescription().inputDescriptionsByName.at("tokens").multiArrayConstraint->shape,
              (std::vector<int64_t>{1, 64}));
    hub.clearRequests();
    EXPECT_EQ(store.bertModel(64), bert64);
    // The sampler bundle is already on disk, so loading it makes no hub request.
    const auto sampler64 = store.samplerModel(60);
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_NE(sampler64, store.fusedDiffusionSampler());
    EXPECT_EQ(store.samplerModel(63), sampler64);

    // 65 goes to bucket 128, so each bucket has its own models, distinct from 64's.
    EXPECT_NE(store.bertModel(128), store.bertModel(64));
    EXPECT_NE(store.samplerModel(65), store.samplerModel(64));
    for (const auto& call :
         std::vector<std::function<void()>>{[&] { store.bertModel(257); }, [&] { store.samplerModel(1000); }}) {
        const std::string message = failure(call);
        EXPECT_TRUE(message.starts_with("No StyleTTS2 token-axis bucket fits ")) << message;
    }
    // 257 is above the largest bucket, 256.
    EXPECT_EQ(failure([&] { store.bertModel(257); }),
              "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");

    // Unloading drops every model but keeps the folder: a bucket request still loads.
    store.unload();
    expectNoBaseModels(store);
    EXPECT_EQ(store.repoDir(), folder());
    // 20 would use the unloaded default models and fails, while 100 goes to bucket 128, which is
    // on disk and loads again.
    EXPECT_EQ(thrownBy<StyleTTS2Error>([&] { store.bertModel(20); }).kind(), StyleTTS2Error::Kind::notInitialized);
    log->clear();
    EXPECT_NE(store.bertModel(100), nullptr);
    EXPECT_EQ(storeLog(), Lines{"Loaded bert_fp16_t128.mlmodelc"});
}

TEST_F(StyleTTS2Store, ABucketDownloadCutOffInsideItsLastBundleHealsOnTheNextUse) {
    StyleTTS2ModelStore store(models.path(), MLComputeUnits::cpuOnly);
    store.loadIfNeeded();
    // 100 tokens maps to bucket 128, whose sampler bundle is its last. The cut-off falls in that
    // bundle's model.onnx, and the next pair of calls must recover.
    expectHealsAfterCutOff(styletts2Repository, "fused_diffusion_sampler_fp16_t128.mlmodelc/model.onnx", [&] {
        store.bertModel(100);
        store.samplerModel(100);
    });
}
