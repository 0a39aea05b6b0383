/*
 * Tests how DiarizerModels fetches, caches and loads the segmentation and embedding bundles. A
 * local test hub serves fixture folders and records each request; the HubTest fixture also gives
 * each test a scratch models folder and a log recorder. The repository lands in a
 * "speaker-diarization" folder beside the folder the caller gives. Later calls load from that
 * cache without requests. A damaged cache is deleted and fetched again once, but never in offline
 * mode. Separate tests cover the default compute configuration set by the CI variable and the
 * loading of explicit bundles with a given configuration.
 */
#include "Vokaline/Diarizer/Core/DiarizerModels.h"
#include "Vokaline/Diarizer/OnlineDiarizerFixtures.h"
#include "Vokaline/Hub/Catalogue/Repo.h"
#include "Vokaline/Hub/HubTestSupport.h"

#include <chrono>

using namespace vokaline;
using lorvane::testing::HubTest;
using lorvane::testing::ModelHub;
using lorvane::testing::ScopedEnvironment;
namespace fs = std::filesystem;
namespace online = vokaline::test::online;

namespace {

// Tests share a hub, a scratch `models` folder and a log recorder from HubTest; the helpers below
// serve fixtures, seed the cache and count log lines.
class DiarizerModelsLoading : public HubTest {
protected:
    const std::string repository = repo::remotePath(Repo::diarizer);

    // Publishes a fixture folder on the hub under the diarizer repository's remote path, so
    // downloads fetch its files.
    void serve(const std::string& source = "speaker-diarization") {
        hub.addFolderFromDisk(repository, "", online::fixtures / source);
    }
    // Seeds the local cache as if an earlier download had written it, without any hub request.
    void cache(const fs::path& repositoryFolder, const std::string& source = "speaker-diarization") {
        fs::create_directories(repositoryFolder.parent_path());
        fs::copy(online::fixtures / source, repositoryFolder, fs::copy_options::recursive);
    }
    std::vector<std::string> lines() { return log->messages("DiarizerModels"); }
    // Counts exact matches within one category; countStartingWith instead matches a prefix across
    // every category.
    size_t count(const std::string& message, const std::string& category) {
        const auto messages = log->messages(category);
        return static_cast<size_t>(std::count(messages.begin(), messages.end(), message));
    }
    size_t countStartingWith(const std::string& prefix) {
        size_t found = 0;
        for (const auto& entry : log->entries()) found += entry.message.starts_with(prefix) ? 1 : 0;
        return found;
    }
    // Both models must be present, and each must expose the tensor name that the pipeline reads:
    // "segments" out of segmentation, "waveform" into embedding.
    static void expectLoaded(const DiarizerModels& models) {
        ASSERT_TRUE(models.segmentationModel && models.embeddingModel);
        EXPECT_TRUE(models.segmentationModel->modelDescription().outputDescriptionsByName.contains("segments"));
        EXPECT_TRUE(models.embeddingModel->modelDescription().inputDescriptionsByName.contains("waveform"));
    }
};

}  // namespace

TEST_F(DiarizerModelsLoading, EveryEntryPointFetchesIntoTheDefaultFolderOnceAndThenLoadsFromIt) {
    const fs::path folder = DiarizerModels::defaultModelsDirectory();
    // The default folder sits under XDG_DATA_HOME, so the environment decides where the shared
    // cache goes.
    EXPECT_EQ(folder, fs::path(std::getenv("XDG_DATA_HOME")) / "Vokaline/Models/speaker-diarization");
    serve();

    expectLoaded(DiarizerModels::download());
    for (const char* bundle : {"pyannote_segmentation.mlmodelc/model.onnx", "wespeaker_v2.mlmodelc/coremldata.bin"})
        EXPECT_TRUE(fs::exists(folder / bundle)) << bundle;
    // Only the two required bundles are fetched, even if the repository holds others.
    EXPECT_FALSE(fs::exists(folder / "Segmentation.mlmodelc")) << "only the online pair is fetched";
    const size_t requestsOfTheDownload = hub.requests().size();
    EXPECT_GT(requestsOfTheDownload, 0u);

    expectLoaded(DiarizerModels::load());
    expectLoaded(DiarizerModels::downloadIfNeeded());
    // load() and downloadIfNeeded() both read the cache the download filled, adding no requests.
    EXPECT_EQ(hub.requests().size(), requestsOfTheDownload) << "the cache serves the later calls";
    EXPECT_EQ(count("Checking for diarizer models...", "DiarizerModels"), 3u);
    EXPECT_LE(countStartingWith("Host environment: "), 1u) << "once per process";
    // The default folder is outside the per-test scratch folder, so it is removed here to keep
    // later tests from finding a cache.
    fs::remove_all(folder);
}

TEST_F(DiarizerModelsLoading, AGivenFolderKeepsTheRepositoryBesideIt) {
    serve();
    // The repository is stored at models/speaker-diarization, a sibling of "custom", and never
    // inside it.
    const fs::path custom = models.path() / "custom";
    expectLoaded(DiarizerModels::download(custom));
    EXPECT_TRUE(fs::exists(models.path() / "speaker-diarization" / "wespeaker_v2.mlmodelc" / "model.onnx"));
    EXPECT_FALSE(fs::exists(custom / "speaker-diarization"));

    hub.clearRequests();
    expectLoaded(DiarizerModels::load(custom));
    // Clearing the request log first proves that load(custom) resolves to the same sibling cache.
    EXPECT_TRUE(hub.requests().empty()) << "load(from:) looks at the same cache";
}

TEST_F(DiarizerModelsLoading, CompilationDurationCoversTheWholeCallDownloadsIncluded) {
    serve();
    // Each request waits 200 ms. With at least 4 requests the duration must then be at least 0.8
    // s, which shows that download time counts as compilation time.
    hub.delayEveryRequest(std::chrono::milliseconds(200));
    const auto started = std::chrono::steady_clock::now();
    const DiarizerModels loaded = DiarizerModels::download(models.path() / "custom");
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double delays = 0.2 * static_cast<double>(hub.requests().size());
    EXPECT_GE(hub.requests().size(), 4u);
    EXPECT_GE(loaded.compilationDuration, delays);
    EXPECT_LE(loaded.compilationDuration, wall);
}

TEST_F(DiarizerModelsLoading, ADamagedCacheIsDeletedAndDownloadedOnce) {
    const fs::path repositoryFolder = models.path() / "speaker-diarization";
    // A cache copied from the corrupt fixture makes the first load fail.
    cache(repositoryFolder, "speaker-diarization-corrupt");
    serve();
    expectLoaded(DiarizerModels::download(models.path() / "custom"));

    const auto messages = lines();
    // Four lines in order: the check, the failure, the deletion notice and the path of the deleted
    // repository folder.
    ASSERT_EQ(messages.size(), 4u) << ::testing::PrintToString(messages);
    EXPECT_EQ(messages[0], "Checking for diarizer models...");
    EXPECT_TRUE(messages[1].starts_with("First load failed: ")) << messages[1];
    EXPECT_EQ(messages[2], "Deleting cache and re-downloading\u2026");
    EXPECT_EQ(messages[3], "Successfully deleted corrupted cache at " + repositoryFolder.string());
    // One listing and one file fetch each: only the repair download touched the hub.
    EXPECT_EQ(hub.requestCount(ModelHub::listingPath(repository)), 1u);
    EXPECT_EQ(hub.requestCount(ModelHub::filePath(repository, "wespeaker_v2.mlmodelc/model.onnx")), 1u);
    EXPECT_FALSE(fs::exists(repositoryFolder / "Embedding.mlmodelc")) << "the whole repository folder went";
}

TEST_F(DiarizerModelsLoading, AHubStillServingTheDamageGivesTheSecondError) {
    serve("speaker-diarization-corrupt");
    // Both loads fail, once after the first download and once after the repair, and there is no
    // third attempt.
    EXPECT_THROW(DiarizerModels::download(models.path() / "custom"), coreml::MLModelError);
    EXPECT_EQ(countStartingWith("First load failed: "), 1u);
    EXPECT_EQ(hub.requestCount(ModelHub::listingPath(repository)), 2u) << "one download, one repair, no third";
}

TEST_F(DiarizerModelsLoading, OfflineAMissingBundleFailsWithoutDeletingOrAsking) {
    const fs::path repositoryFolder = models.path() / "speaker-diarization";
    // The missing embedding bundle makes the load fail, which normally leads to deleting the cache
    // and downloading it again.
    cache(repositoryFolder);
    fs::remove_all(repositoryFolder / "wespeaker_v2.mlmodelc");
    serve();
    // Offline mode is a global switch; it is reset right after, because EXPECT_THROW catches any
    // exception.
    DownloadUtils::enforceOffline = true;
    EXPECT_THROW(DiarizerModels::download(models.path() / "custom"), OfflineError);
    DownloadUtils::enforceOffline = false;

    const auto messages = lines();
    ASSERT_EQ(messages.size(), 2u) << ::testing::PrintToString(messages);
    EXPECT_TRUE(messages[1].starts_with("Offline mode: load failed and re-download blocked. ")) << messages[1];
    // The rest of the cache survives, and the hub receives no request.
    EXPECT_TRUE(fs::exists(repositoryFolder / "pyannote_segmentation.mlmodelc" / "model.onnx"));
    EXPECT_TRUE(hub.requests().empty());
}

TEST(DiarizerModels, DefaultConfigurationFollowsCI) {
    // An empty CI value counts like "true": only an unset variable gives MLComputeUnits::all.
    for (const char* value : {"", "true"}) {
        ScopedEnvironment ci("CI", value);
        const auto configuration = DiarizerModels::defaultConfiguration();
        EXPECT_EQ(configuration.computeUnits, coreml::MLComputeUnits::cpuAndNeuralEngine) << value;
        EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
    }
    ScopedEnvironment ci("CI", std::nullopt);
    const auto configuration = DiarizerModels::defaultConfiguration();
    EXPECT_EQ(configuration.computeUnits, coreml::MLComputeUnits::all);
    EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(DiarizerModels::requiredModelNames(),
              (std::vector<std::string>{"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}));
}

TEST(DiarizerModels, LocalBundlesLoadWithTheGivenConfigurationWhole) {
    platform::ScopedSystemLogRecorder log;
    const fs::path repository = online::fixtures / "speaker-diarization";
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = coreml::MLComputeUnits::cpuAndGPU;
    configuration.threadCount = 1;
    const DiarizerModels loaded = DiarizerModels::load(repository / "pyannote_segmentation.mlmodelc",
                                                       repository / "wespeaker_v2.mlmodelc", configuration);
    // The given configuration reaches both models unchanged.
    EXPECT_EQ(loaded.segmentationModel->configuration(), configuration);
    EXPECT_EQ(loaded.embeddingModel->configuration(), configuration);
    EXPECT_GT(loaded.compilationDuration, 0);
    EXPECT_EQ(log->messages("DiarizerModels"), std::vector<std::string>{"Loading predownloaded models"});

    // A missing bundle path fails with the model-loading error rather than an offline or download
    // error.
    EXPECT_THROW(DiarizerModels::load(repository / "missing.mlmodelc", repository / "wespeaker_v2.mlmodelc"),
                 coreml::MLModelError);
}
