/*
 * Tests for the Supertonic-3 resource downloader, run against a local model hub that serves a
 * fixture repository and records each request. The tests check four things. A complete cache is
 * used without any request. Each model variant fetches only its own vector-estimator files and
 * never the voice styles. Download failures surface as typed Supertonic3Error values. A single
 * voice style is fetched alone and then loaded from cache. Each test serves files first, through
 * serveRepository or its own hub files, and then reads the results from the hub's request list,
 * the downloader's log and the files on disk.
 */
#include "LocalServer/RefusingPort.h"
#include "Vokaline/Hub/HubTestSupport.h"
#include "Vokaline/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3Error.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3Fixtures.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3VoiceStyle.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace vokaline;
using lorvane::testing::HubTest;
using lorvane::testing::ModelHub;
using lorvane::testing::thrownBy;
namespace fs = std::filesystem;
namespace fixture = lorvane::testing::supertonic3;
using Downloader = Supertonic3ResourceDownloader;
using lorvane::testing::OfflineSwitch;

namespace {

class Supertonic3Resources : public HubTest {
protected:
    // Serves the fixture folder on disk as the whole hub repository; any test that expects a
    // download to succeed must call it first.
    void serveRepository() {
        hub.addFolderFromDisk(fixture::hubRepository, "", fixture::fixtures / "supertonic-3-coreml");
    }
    std::vector<std::string> downloaderLog() { return log->messages("Supertonic3ResourceDownloader"); }
    // Matches the text anywhere in a requested path, not only at its start, so "voice_styles"
    // catches any request that touches that folder.
    bool requestedBelow(const std::string& prefix) const {
        for (const auto& path : requestedPaths())
            if (path.find(prefix) != std::string::npos) return true;
        return false;
    }
};

}  // namespace

TEST_F(Supertonic3Resources, ACompleteCacheNeedsNoHub) {
    const fs::path folder = fixture::copyRepository(models.path());
    // Deleting the voice styles shows they are not part of a complete cache: all three calls below
    // still find the folder without a request.
    fs::remove_all(folder / "voice_styles");
    EXPECT_EQ(Downloader::ensureModels(models.path(), "ane-int4"), folder);
    EXPECT_EQ(Downloader::ensureModels(models.path(), "dyn-int6"), folder);
    EXPECT_EQ(Downloader::ensureModels(models.path(), std::nullopt), folder);
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(downloaderLog().front(), "Supertonic-3 assets found in cache at " + folder.string());
}

TEST_F(Supertonic3Resources, EachVariantFetchesItsOwnFilesAndNoVoices) {
    serveRepository();
    struct Case {
        std::optional<std::string> variant;
        std::vector<std::string> vectorEstimators;
        std::string absent;
    };
    // ane-int4 brings three length-specific int4 estimators, dyn-int8 one int8 estimator, and no
    // variant the plain estimator; each case also names a path that must not appear.
    const std::vector<Case> cases = {
        {"ane-int4",
         {"VectorEstimatorVariants/VectorEstimator_L128_int4.mlmodelc",
          "VectorEstimatorVariants/VectorEstimator_L256_int4.mlmodelc",
          "VectorEstimatorVariants/VectorEstimator_L512_int4.mlmodelc"},
         "VectorEstimator.mlmodelc"},
        {"dyn-int8", {"VectorEstimatorVariants/VectorEstimator_int8.mlmodelc"}, "VectorEstimator.mlmodelc"},
        {std::nullopt, {"VectorEstimator.mlmodelc"}, "VectorEstimatorVariants"},
    };
    int index = 0;
    for (const auto& [variant, vectorEstimators, absent] : cases) {
        // Each case gets its own numbered root, so a later case cannot pass on files an earlier
        // case left in the cache.
        const fs::path root = models.path() / std::to_string(index++);
        const fs::path folder = Downloader::ensureModels(root, variant, recordProgress());
        EXPECT_EQ(folder, root / "supertonic-3");
        for (const std::string name : {"TextEncoder.mlmodelc", "DurationPredictor.mlmodelc", "Vocoder.mlmodelc",
                                       "tts.json", "unicode_indexer.json"})
            EXPECT_TRUE(fs::exists(folder / name)) << name;
        // A compiled model counts as fetched only if its model.onnx reached the folder.
        for (const auto& name : vectorEstimators) EXPECT_TRUE(fs::exists(folder / name / "model.onnx")) << name;
        EXPECT_FALSE(fs::exists(folder / absent)) << absent;
        EXPECT_FALSE(fs::exists(folder / "voice_styles"));
    }
    EXPECT_TRUE(logged("Downloading Supertonic-3 CoreML assets from HuggingFace\u2026"));
    // No variant may request anything under voice_styles, since voices are fetched one at a time.
    EXPECT_FALSE(requestedBelow("voice_styles"));
    EXPECT_FALSE(progress().empty());

    // Without a directory the repository goes to the speech-synthesis cache, made as needed.
    const fs::path cache = fs::path(std::getenv("HOME")) / ".cache/vokaline/Models/supertonic-3";
    EXPECT_EQ(Downloader::ensureModels(std::nullopt, "dyn-int6"), cache);
    EXPECT_TRUE(fs::exists(cache / "VectorEstimatorVariants/VectorEstimator_int6.mlmodelc"));
}

TEST_F(Supertonic3Resources, DownloadFailuresAreTyped) {
    {
        // While the switch is in scope, the download is blocked before any request reaches the
        // hub, and the message names the blocked repository.
        OfflineSwitch offline;
        const auto error = thrownBy<Supertonic3Error>([&] { Downloader::ensureModels(models.path(), "ane-int4"); });
        EXPECT_STREQ(error.what(),
                     "Supertonic3 download failed: Vokaline offline mode: downloadRepo(supertonic-3) blocked");
        EXPECT_TRUE(hub.requests().empty());
    }
    serveRepository();
    // Only tts.json fails, with a 404; the failed file must not be left behind in the cache.
    hub.failWithStatuses(ModelHub::filePath(fixture::hubRepository, "tts.json"), {404});
    const auto missing = thrownBy<Supertonic3Error>([&] { Downloader::ensureModels(models.path(), "dyn-int8"); });
    EXPECT_EQ(missing.kind(), Supertonic3Error::Kind::downloadFailed);
    EXPECT_FALSE(missing.text().empty());
    EXPECT_FALSE(fs::exists(models.path() / "supertonic-3/tts.json"));

    // Pointing the registry at a port that refuses connections gives the same downloadFailed kind;
    // the call uses the fresh root x.
    lorvane::testing::RefusingPort refusing;
    ModelRegistry::setBaseURL(refusing.baseURL());
    EXPECT_EQ(thrownBy<Supertonic3Error>([&] { Downloader::ensureModels(models.path() / "x", "dyn-int8"); }).kind(),
              Supertonic3Error::Kind::downloadFailed);
}

TEST_F(Supertonic3Resources, AVoiceIsFetchedAloneAndLoaded) {
    serveRepository();
    const fs::path file = models.path() / "supertonic-3/voice_styles/M1.json";
    EXPECT_EQ(Downloader::downloadVoiceStyle(Supertonic3Voice::m1, models.path()), file);
    EXPECT_TRUE(logged("Downloading Supertonic-3 voice M1 from HuggingFace\u2026"));
    // Exactly one request for M1, and the loop below checks that no voice file starting with F was
    // requested.
    EXPECT_EQ(hub.requestCount(ModelHub::filePath(fixture::hubRepository, "voice_styles/M1.json")), 1u);
    for (const auto& path : requestedPaths()) EXPECT_EQ(path.find("/resolve/main/voice_styles/F"), std::string::npos);
    // The voice folder holds M1.json alone.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);

    // Clearing the request log lets the next check prove the load is served from cache.
    hub.clearRequests();
    const auto style = Downloader::loadVoiceStyle(Supertonic3Voice::m1, models.path());
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(logged("Supertonic-3 voice M1 found in cache"));
    EXPECT_EQ(style.name, "M1");
    EXPECT_FLOAT_EQ(style.dpValues[0], 1.0f);  // voice six of ten
}

TEST_F(Supertonic3Resources, VoiceFailuresNameTheVoice) {
    // The hub serves only F1, as an empty JSON object that is not a valid style; M2 is never
    // served.
    hub.addFile(fixture::hubRepository, "voice_styles/F1.json", "{}");
    const auto missing =
        thrownBy<Supertonic3Error>([&] { Downloader::downloadVoiceStyle(Supertonic3Voice::m2, models.path()); });
    EXPECT_STREQ(missing.what(), "Supertonic3 download failed: voice M2 missing after download");

    // A 404 on the voice_styles listing also fails the download.
    hub.failWithStatuses(ModelHub::listingPath(fixture::hubRepository, "voice_styles"), {404});
    const auto listing =
        thrownBy<Supertonic3Error>([&] { Downloader::downloadVoiceStyle(Supertonic3Voice::m2, models.path()); });
    // rfind at position 0 checks that the text starts with the voice name.
    EXPECT_EQ(listing.text().rfind("voice M2: ", 0), 0u) << listing.text();

    // A voice file that is not a style fails in the loader, unchanged.
    EXPECT_EQ(
        thrownBy<Supertonic3Error>([&] { Downloader::loadVoiceStyle(Supertonic3Voice::f1, models.path()); }).kind(),
        Supertonic3Error::Kind::voiceStyleLoadFailed);
}
