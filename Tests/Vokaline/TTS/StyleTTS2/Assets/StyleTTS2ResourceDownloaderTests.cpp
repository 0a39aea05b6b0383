/*
 * Tests the static ensure functions of StyleTTS2ResourceDownloader against the test hub: default
 * models, token-axis buckets, G2P assets and the lexicon cache. Each downloads only what is
 * missing on disk. Every failure becomes a StyleTTS2Error whose message starts with "StyleTTS2
 * download failed: " and carries the cause. The hub keeps the default bundles under
 * iteration_3/compiled, but they are written flat into <base>/styletts2, while buckets sit at the
 * repository root. While an OfflineSwitch is in scope, downloads are blocked before any request is
 * made.
 */
#include "TestPaths.h"
#include "Vokaline/Hub/Catalogue/ModelNames.h"
#include "Vokaline/Hub/HubTestSupport.h"
#include "Vokaline/Support/FixtureFolders.h"
#include "Vokaline/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.h"
#include "Vokaline/TTS/StyleTTS2/StyleTTS2Error.h"

#include <cstdlib>

using namespace vokaline;
using lorvane::testing::HubTest;
using lorvane::testing::ModelHub;
using lorvane::testing::thrownBy;
using lorvane::testing::writeFile;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;
using lorvane::testing::kokoroRepository;
using lorvane::testing::OfflineSwitch;
using lorvane::testing::styletts2Fixtures;
using lorvane::testing::styletts2Repository;

namespace {

class StyleTTS2Resources : public HubTest {
protected:
    // The hub's layout: the default bundles below "iteration_3/compiled", the buckets at the root.
    void serveRepository() {
        // Default bundles sit under the compiled subfolder, and every bucket of 64, 128 and 256
        // sits at the root.
        for (const std::string& name : ModelNames::StyleTTS2::requiredModels())
            hub.addFolderFromDisk(styletts2Repository, "iteration_3/compiled/" + name, styletts2Fixtures / name);
        for (const int bucket : {64, 128, 256})
            for (const std::string& name : ModelNames::StyleTTS2::bucketModels(bucket))
                hub.addFolderFromDisk(styletts2Repository, name, styletts2Fixtures / name);
    }
    // The root used when no folder is given, below $HOME.
    static fs::path cacheModels() { return fs::path(std::getenv("HOME")) / ".cache/vokaline/Models"; }
    // Only the lines tagged "StyleTTS2ResourceDownloader".
    Lines downloaderLog() { return log->messages("StyleTTS2ResourceDownloader"); }
    static std::string failure(const std::function<void()>& call) { return thrownBy<StyleTTS2Error>(call).what(); }
};

}  // namespace

TEST_F(StyleTTS2Resources, DefaultModelsLandFlatAndAreThenServedFromTheCache) {
    serveRepository();
    const fs::path base = models.path() / "custom";
    const fs::path folder = base / "styletts2";
    // The returned folder is the given base plus "styletts2".
    EXPECT_EQ(StyleTTS2ResourceDownloader::ensureDefaultModels(base), folder);
    EXPECT_EQ(downloaderLog(), Lines{"Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace\u2026"});
    for (const std::string& name : ModelNames::StyleTTS2::requiredModels())
        EXPECT_TRUE(fs::exists(folder / name / "model.onnx")) << name;
    EXPECT_FALSE(fs::exists(folder / "bert_fp16_t64.mlmodelc")) << "buckets come only when a count needs them";

    // Complete: no request. Missing one bundle: the repository again, present files skipped.
    hub.clearRequests();
    log->clear();
    EXPECT_EQ(StyleTTS2ResourceDownloader::ensureDefaultModels(base), folder);
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(downloaderLog(), Lines{"StyleTTS2 default models found in cache at " + folder.string()});

    // With one bundle removed, the repository is downloaded again, but the files already present
    // are not requested.
    fs::remove_all(folder / "decoder_pre_fp16.mlmodelc");
    hub.clearRequests();
    EXPECT_EQ(StyleTTS2ResourceDownloader::ensureDefaultModels(base), folder);
    EXPECT_TRUE(fs::exists(folder / "decoder_pre_fp16.mlmodelc/model.onnx"));
    const Lines paths = requestedPaths();
    // True when the request list holds that bundle's model.onnx path under iteration_3/compiled.
    const auto fetched = [&](const std::string& name) {
        const std::string file =
            ModelHub::filePath(styletts2Repository, "iteration_3/compiled/" + name + "/model.onnx");
        return std::find(paths.begin(), paths.end(), file) != paths.end();
    };
    EXPECT_TRUE(fetched("decoder_pre_fp16.mlmodelc"));
    EXPECT_FALSE(fetched("text_encoder_fp16.mlmodelc"));
}

TEST_F(StyleTTS2Resources, DefaultModelsGoToTheCacheRootWithoutAFolder) {
    serveRepository();
    // nullopt puts the models under the cache root.
    EXPECT_EQ(StyleTTS2ResourceDownloader::ensureDefaultModels(std::nullopt), cacheModels() / "styletts2");
    EXPECT_TRUE(fs::exists(cacheModels() / "styletts2/bert_fp16.mlmodelc/model.onnx"));
}

TEST_F(StyleTTS2Resources, FailedDefaultDownloadsSayWhy) {
    const fs::path base = models.path() / "never-made";
    {
        OfflineSwitch offline;
        // Offline mode fails before any request and without creating the base folder.
        EXPECT_EQ(failure([&] { StyleTTS2ResourceDownloader::ensureDefaultModels(base); }),
                  "StyleTTS2 download failed: Vokaline offline mode: downloadRepo(styletts2) blocked");
        EXPECT_TRUE(hub.requests().empty());
        EXPECT_FALSE(fs::exists(base));
    }
    // A 404 on the listing of the compiled folder fails the download with the prefix and a cause
    // after it.
    hub.failWithStatuses(ModelHub::listingPath(styletts2Repository, "iteration_3/compiled"), {404});
    const std::string message = failure([&] { StyleTTS2ResourceDownloader::ensureDefaultModels(base); });
    EXPECT_TRUE(message.starts_with("StyleTTS2 download failed: ")) << message;
    EXPECT_GT(message.size(), std::string("StyleTTS2 download failed: ").size());
}

TEST_F(StyleTTS2Resources, BucketsFetchOnlyTheirMissingBundlesFromTheRoot) {
    serveRepository();
    const fs::path folder = models.path() / "styletts2";
    // ensureBucket takes a bucket size, not a token count. 100 is not one of the buckets, so it
    // fails before creating the folder or making a request.
    EXPECT_EQ(failure([&] { StyleTTS2ResourceDownloader::ensureBucket(100, folder); }),
              "No StyleTTS2 token-axis bucket fits 100 tokens (max bucket = 256).");
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(hub.requests().empty());

    // A file already on disk counts as present: only the sampler bundle is fetched, so the log
    // says 1 bundle, and the "cached" text survives.
    writeFile(folder / "bert_fp16_t64.mlmodelc/model.onnx", "cached");
    StyleTTS2ResourceDownloader::ensureBucket(64, folder);
    EXPECT_EQ(downloaderLog(), Lines{"Fetching StyleTTS2 bucket T=64 (1 bundles)"});
    EXPECT_TRUE(fs::exists(folder / "fused_diffusion_sampler_fp16_t64.mlmodelc/model.onnx"));
    EXPECT_EQ(lorvane::testing::readFile(folder / "bert_fp16_t64.mlmodelc/model.onnx"), "cached");
    for (const std::string& path : requestedPaths())
        EXPECT_NE(path.find("fused_diffusion_sampler_fp16_t64.mlmodelc"), std::string::npos) << path;

    hub.clearRequests();
    log->clear();
    // A complete bucket logs nothing and makes no request.
    StyleTTS2ResourceDownloader::ensureBucket(64, folder);
    EXPECT_TRUE(downloaderLog().empty());
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(StyleTTS2Resources, AFailingBucketBundleStopsTheRest) {
    serveRepository();
    const fs::path folder = models.path() / "styletts2";
    // bert's listing fails, and since bert comes before the sampler, the sampler is never
    // requested or written.
    hub.failWithStatuses(ModelHub::listingPath(styletts2Repository, "bert_fp16_t128.mlmodelc"), {404});
    const std::string message = failure([&] { StyleTTS2ResourceDownloader::ensureBucket(128, folder); });
    // The message names the bucket and the bundle, followed by an em dash and the cause.
    EXPECT_TRUE(message.starts_with("StyleTTS2 download failed: bucket T=128 bundle bert_fp16_t128.mlmodelc \u2014 "))
        << message;
    for (const std::string& path : requestedPaths()) EXPECT_EQ(path.find("fused_diffusion_sampler"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder / "fused_diffusion_sampler_fp16_t128.mlmodelc"));
}

TEST_F(StyleTTS2Resources, G2PAssetsComeFromTheKokoroRepositoryIntoTheGivenFolder) {
    // The G2P assets come from the root of the kokoro repository and land in <folder>/kokoro.
    hub.addFolderFromDisk(kokoroRepository, "", fs::path(VOKALINE_ENGLISH_G2P_DIR) / "kokoro");
    StyleTTS2ResourceDownloader::ensureG2PAssets(models.path());
    EXPECT_EQ(downloaderLog(), Lines{"Downloading kokoro G2P CoreML assets (g2p-only variant) from HuggingFace\u2026"});
    for (const std::string& name : ModelNames::G2P::requiredModels())
        EXPECT_TRUE(fs::exists(models.path() / "kokoro" / name)) << name;

    hub.clearRequests();
    log->clear();
    // A complete set makes no request and logs nothing.
    StyleTTS2ResourceDownloader::ensureG2PAssets(models.path());
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(downloaderLog().empty());

    OfflineSwitch offline;
    // Without an argument and offline, the cause is prefixed with "kokoro G2P assets: ".
    EXPECT_EQ(failure([] { StyleTTS2ResourceDownloader::ensureG2PAssets(); }),
              "StyleTTS2 download failed: kokoro G2P assets: Vokaline offline mode: downloadRepo(kokoro) blocked");
}

TEST_F(StyleTTS2Resources, LexiconAlwaysGoesBelowTheDefaultCacheRoot) {
    const fs::path folder = cacheModels() / "kokoro";
    // The lexicon takes no folder. The hub has no such file yet, so the first call fails with a
    // 404 and writes nothing.
    EXPECT_EQ(failure([] { StyleTTS2ResourceDownloader::ensureLexiconCache(); }),
              "StyleTTS2 download failed: us_lexicon_cache.json: Unexpected response (status 404) while downloading "
              "us_lexicon_cache.json");
    EXPECT_FALSE(fs::exists(folder / "us_lexicon_cache.json"));
    {
        OfflineSwitch offline;
        hub.clearRequests();
        EXPECT_EQ(failure([] { StyleTTS2ResourceDownloader::ensureLexiconCache(); }),
                  "StyleTTS2 download failed: us_lexicon_cache.json: Vokaline offline mode: "
                  "ensure(us_lexicon_cache.json) blocked");
        EXPECT_TRUE(hub.requests().empty());
    }

    // Once served, the file is downloaded, cached below the root's kokoro folder, and logged in
    // two lines.
    hub.addFile(kokoroRepository, "us_lexicon_cache.json", R"({"lower": {"a": ["ə"]}})");
    log->clear();
    EXPECT_EQ(StyleTTS2ResourceDownloader::ensureLexiconCache(), folder);
    EXPECT_EQ(downloaderLog(),
              (Lines{"Downloading us_lexicon_cache.json\u2026",
                     "Cached us_lexicon_cache.json at " + (folder / "us_lexicon_cache.json").string()}));
    hub.clearRequests();
    // A cached lexicon is returned without a request.
    EXPECT_EQ(StyleTTS2ResourceDownloader::ensureLexiconCache(), folder);
    EXPECT_TRUE(hub.requests().empty());
}
