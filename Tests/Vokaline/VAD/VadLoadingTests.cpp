// Loading the detector's model from the cache and the test hub, with the
// one-time repair of a broken cache. The scripted model stands in for the
// real bundle.
#include "Platform/Files/Folders.h"
#include "TestPaths.h"
#include "VadTestSupport.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/Hub/HubTestSupport.h"
#include "Vokaline/VAD/VadError.h"
#include "Vokaline/VAD/VadManager.h"

#include <regex>

using namespace vokaline;
using lorvane::testing::HubTest;
using lorvane::testing::ModelHub;
using lorvane::testing::thrownBy;
namespace fs = std::filesystem;

namespace {

// The name the bundle is cached and served under, and the single model name the detector passes to
// its loader.
const std::string bundleName(ModelNames::VAD::sileroVadFile);
const fs::path scriptedBundle = lorvane::testing::vadFixture("ScriptedVad.mlmodelc");
// A bundle that fails to load. Caching it triggers the delete-and-refetch path, and serving it as
// well makes the retry fail too.
const fs::path damagedBundle = fs::path(VOKALINE_MODEL_BUNDLES_DIR) / "damaged.mlmodelc";

class VadLoading : public HubTest {
protected:
    fs::path base() const { return models.path(); }
    // The cache folder the detector looks in first, base/Models/<vad folder name>. Paths and log
    // lines in the tests are compared against it.
    fs::path repositoryFolder() const { return base() / "Models" / repo::folderName(Repo::vad); }

    void serve(const fs::path& bundle) { hub.addFolderFromDisk(repo::remotePath(Repo::vad), bundleName, bundle); }
    // Any earlier copy is removed first, so a test can replace a bundle. The recursive copy puts
    // the bundle's contents inside folder/bundleName.
    void cache(const fs::path& bundle, const fs::path& folder) {
        fs::remove_all(folder / bundleName);
        fs::create_directories(folder / bundleName);
        fs::copy(bundle, folder / bundleName, fs::copy_options::recursive);
    }
    void cache(const fs::path& bundle) { cache(bundle, repositoryFolder()); }

    // Builds the detector with the default configuration on the test's temporary base folder,
    // recording download progress. The constructor itself loads the model, so load failures come
    // out of this call as exceptions.
    std::unique_ptr<VadManager> load() {
        return std::make_unique<VadManager>(VadConfig::defaultConfig(), base(), recordProgress());
    }
    std::vector<std::string> detectorLog() { return log->messages("VadManager"); }

    // The scripted model answers a chunk of constant value p with probability p, so 4096 samples
    // of 0.5 must give exactly 0.5.
    static void expectWorking(VadManager& detector) {
        ASSERT_TRUE(detector.isAvailable());
        EXPECT_EQ(detector.processChunk(std::vector<float>(4096, 0.5f)).probability, 0.5f);
    }
    // Requires exactly two decimals of seconds, as in "VAD system initialized in 0.12s".
    static void expectTimingLine(const std::string& line) {
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(VAD system initialized in \d+\.\d\ds)"))) << line;
    }
};

}  // namespace

TEST_F(VadLoading, ACachedBundleLoadsWithoutTheHub) {
    cache(scriptedBundle);
    auto detector = load();
    expectWorking(*detector);
    EXPECT_EQ(detector->vadModel()->folder(), repositoryFolder() / bundleName);
    EXPECT_EQ(detector->vadModel()->configuration().computeUnits, coreml::MLComputeUnits::cpuAndNeuralEngine);
    // A cached bundle is used as it is: not even a listing request reaches the hub.
    EXPECT_TRUE(hub.requests().empty());
    const auto lines = detectorLog();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "VAD model loaded successfully");
    expectTimingLine(lines[1]);
    EXPECT_TRUE(logged("Found silero-vad locally, no download needed"));
    // Even without a download, the progress ends at 1.0 in the compiling phase with an empty name.
    EXPECT_EQ(progress().back(), (DownloadProgress{1.0, DownloadPhase::compiling("")}));
}

TEST_F(VadLoading, AnEmptyFolderIsFilledFromTheHubFirst) {
    serve(scriptedBundle);
    auto detector = load();
    expectWorking(*detector);
    // model.onnx is a file of the scripted bundle, so finding it shows the served folder was
    // written into the repository folder.
    EXPECT_TRUE(fs::exists(repositoryFolder() / bundleName / "model.onnx"));
    EXPECT_EQ(hub.requestCount(ModelHub::listingPath(repo::remotePath(Repo::vad))), 1u);
    EXPECT_TRUE(logged("Models not found in cache at " + repositoryFolder().string()));
    EXPECT_EQ(progress().front(), (DownloadProgress{0.0, DownloadPhase::listing()}));
}

// The cache is damaged and the hub serves a good bundle. The first load fails, the cache is
// deleted, one download follows and the second load succeeds, giving five log lines in this order.
TEST_F(VadLoading, ACorruptBundleIsDeletedAndFetchedAgainOnce) {
    cache(damagedBundle);
    serve(scriptedBundle);
    auto detector = load();
    expectWorking(*detector);
    const auto lines = detectorLog();
    ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(lines[0].starts_with("First load failed: ")) << lines[0];
    // The first-failure line is also written to the system log at error level.
    EXPECT_TRUE(log->contains(platform::SystemLogType::error, lines[0])) << "a warning";
    EXPECT_EQ(lines[1], "Deleting cache and re-downloading\u2026");
    EXPECT_EQ(lines[2], "Successfully deleted corrupted cache at " + repositoryFolder().string());
    EXPECT_EQ(lines[3], "VAD model loaded successfully");
    expectTimingLine(lines[4]);
}

TEST_F(VadLoading, ASecondFailureGoesToTheCaller) {
    cache(damagedBundle);
    serve(damagedBundle);
    // Both copies are damaged, so the retry fails and its MLModelError reaches the caller after a
    // single listing request.
    EXPECT_THROW(load(), coreml::MLModelError);
    EXPECT_EQ(hub.requestCount(ModelHub::listingPath(repo::remotePath(Repo::vad))), 1u) << "no third attempt";
    EXPECT_FALSE(logged("VAD model loaded successfully"));
}

TEST_F(VadLoading, OfflineTheFirstErrorIsReportedAndNothingDeleted) {
    cache(damagedBundle);
    // With offline mode enforced the re-download is refused, so the first load error is thrown
    // unchanged and the damaged cache stays on disk.
    DownloadUtils::enforceOffline = true;
    auto error = thrownBy<coreml::MLModelError>([&] { load(); });
    const auto lines = detectorLog();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string("Offline mode: load failed and re-download blocked. ") + error.what());
    EXPECT_TRUE(fs::exists(repositoryFolder() / bundleName / "model.onnx"));
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(VadLoading, LoadedBundlesWithoutTheModelAreRefused) {
    std::vector<std::string> names;
    fs::path directory;
    std::optional<coreml::MLComputeUnits> units;
    // A loader that records its arguments and returns a bundle under another name, so no entry for
    // bundleName is found among the loaded models.
    VadManager::ModelLoader withoutModel = [&](Repo repo, const std::vector<std::string>& modelNames,
                                               const fs::path& folder, coreml::MLComputeUnits computeUnits,
                                               const std::optional<std::string>& variant,
                                               const DownloadProgressHandler&, std::stop_token) {
        EXPECT_EQ(repo, Repo::vad);
        EXPECT_FALSE(variant.has_value());
        names = modelNames;
        directory = folder;
        units = computeUnits;
        return DownloadUtils::LoadedModels{{"other.mlmodelc", coreml::MLModel::load(scriptedBundle)}};
    };
    const VadConfig config{0.5f, false, coreml::MLComputeUnits::cpuOnly};
    // No progress handler is given, and the custom loader takes the place of the hub download.
    auto error = thrownBy<VadError>([&] { VadManager(config, base(), {}, withoutModel); });
    EXPECT_EQ(error.kind(), VadError::Kind::modelLoadingFailed);
    EXPECT_STREQ(error.what(), "Failed to load VAD model");
    EXPECT_EQ(detectorLog(), std::vector<std::string>{"Failed to load VAD model from downloaded models"});
    EXPECT_TRUE(log->contains(platform::SystemLogType::error, "Failed to load VAD model from downloaded models"));
    EXPECT_EQ(names, std::vector<std::string>{bundleName});
    // The loader gets the Models folder, not the repository folder beneath it, and takes its
    // compute units from the configuration's third field.
    EXPECT_EQ(directory, base() / "Models");
    EXPECT_EQ(units, coreml::MLComputeUnits::cpuOnly);
}

TEST_F(VadLoading, TheDefaultBaseAndAProvidedModel) {
    // The default base lies under the platform's data home, and its Models subfolder is the same
    // folder MLModelConfigurationUtils uses by default.
    EXPECT_EQ(VadManager::getDefaultBaseDirectory(), platform::folders::dataHome() / "Vokaline");
    EXPECT_EQ(VadManager::getDefaultBaseDirectory() / "Models", MLModelConfigurationUtils::defaultModelsDirectory());

    // Caching into the default models directory lets both default-style constructors below load
    // without the hub.
    cache(scriptedBundle, MLModelConfigurationUtils::defaultModelsDirectory(Repo::vad));
    VadManager fromDefault;
    expectWorking(fromDefault);
    EXPECT_EQ(fromDefault.currentConfig(), VadConfig::defaultConfig());
    VadManager notSkipping(false, VadConfig::defaultConfig());
    expectWorking(notSkipping);

    // Earlier lines are cleared, so only the provided-model constructor's log is compared.
    log->clear();
    VadManager provided(VadConfig::defaultConfig(), coreml::MLModel::load(scriptedBundle));
    expectWorking(provided);
    EXPECT_EQ(detectorLog(), std::vector<std::string>{"VAD initialized with provided model"});
}
