/*
 * Tests DownloadUtils::loadModels for the parakeetV3 repository. It looks for the model bundles in
 * the cache folder, downloads what is missing from the test hub, checks each bundle's files before
 * the runtime sees them, and after a failed first load deletes the cache and downloads once more.
 * The fixture builds the hub's copy or the cached copy of every bundle from one prebuilt bundle
 * folder on disk, and it records log lines and progress reports. The tests check request counts,
 * log lines, progress fractions, offline behaviour and the clearing of caches.
 */
#include "HubTestSupport.h"
#include "Platform/Files/FileError.h"
#include "Platform/Files/Folders.h"
#include "Support/FreshProcess.h"
#include "TestPaths.h"
#include "Vokaline/Hub/Catalogue/Repo.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"

using namespace vokaline;
using lorvane::testing::HubTest;
using lorvane::testing::ModelHub;
using lorvane::testing::thrownBy;
namespace fs = std::filesystem;

namespace {

// Folder of prebuilt bundles; each test picks from it a valid or a damaged one.
const fs::path bundles = VOKALINE_MODEL_BUNDLES_DIR;
// The four bundles that loading parakeetV3 requires.
const std::vector<std::string> v3Models = {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
                                           "JointDecisionv3.mlmodelc"};

class ModelLoading : public HubTest {
protected:
    std::string repository = repo::remotePath(Repo::parakeetV3);
    fs::path repositoryFolder() const { return models.path() / repo::folderName(Repo::parakeetV3); }

    // The v3 row on the hub, every bundle made from `bundle`.
    void serveV3(const std::string& bundle) {
        for (const auto& name : v3Models) hub.addFolderFromDisk(repository, name, bundles / bundle);
        // Served beside the bundles, and downloaded even when only one bundle is asked for.
        hub.addFile(repository, "parakeet_vocab.json", "{\"0\": \"a\"}");
    }
    // The v3 row in the cache, every bundle copied from `bundle`.
    void cacheV3(const std::string& bundle) {
        for (const auto& name : v3Models) {
            fs::create_directories(repositoryFolder() / name);
            fs::copy(bundles / bundle, repositoryFolder() / name, fs::copy_options::recursive);
        }
    }
    DownloadUtils::LoadedModels load(const std::vector<std::string>& names = v3Models) {
        // Every load uses cpuOnly and records progress through the fixture.
        return DownloadUtils::loadModels(Repo::parakeetV3, names, models.path(), coreml::MLComputeUnits::cpuOnly,
                                         std::nullopt, recordProgress());
    }
    std::vector<std::string> lines(const std::string& prefix) {
        std::vector<std::string> found;
        for (const auto& line : hubLog()) {
            if (line.starts_with(prefix)) found.push_back(line);
        }
        return found;
    }
};

}  // namespace

TEST_F(ModelLoading, CompleteCacheLoadsWithoutAnyRequest) {
    // The host environment is logged once per process, at its first load: in a
    // process of its own, that is this one.
    lorvane::testing::runInFreshProcess([&] {
        cacheV3("valid.mlmodelc");
        auto loaded = load();
        ASSERT_EQ(loaded.size(), 4u);
        EXPECT_EQ(loaded.at("Decoder.mlmodelc")->configuration().computeUnits, coreml::MLComputeUnits::cpuOnly);
        // Low-precision accumulation is allowed even though the compute units are CPU only.
        EXPECT_TRUE(loaded.at("Decoder.mlmodelc")->configuration().allowLowPrecisionAccumulationOnGPU);
        EXPECT_TRUE(hub.requests().empty());
        EXPECT_EQ(lines("Found "), std::vector<std::string>{"Found " + repo::folderName(Repo::parakeetV3) +
                                                            " locally, no download needed"});
        EXPECT_EQ(lines("Host environment: ").size(), 1u);
        EXPECT_EQ(lines("Compiled model ").size(), 4u);
        EXPECT_TRUE(lines("Compiled model Encoder.mlmodelc in ")[0].find(" ms :: Linux ") != std::string::npos);
        // With nothing to download the fraction starts at 0.5, and each of the four compiles adds
        // 0.5 / 4 = 0.125: 0.5, 0.625, 0.75, 0.875, then 1.0 with an empty name.
        EXPECT_EQ(progress(),
                  (std::vector<DownloadProgress>{{0.5, DownloadPhase::downloading(0, 0)},
                                                 {0.5, DownloadPhase::compiling("Preprocessor.mlmodelc")},
                                                 {0.625, DownloadPhase::compiling("Encoder.mlmodelc")},
                                                 {0.75, DownloadPhase::compiling("Decoder.mlmodelc")},
                                                 {0.875, DownloadPhase::compiling("JointDecisionv3.mlmodelc")},
                                                 {1.0, DownloadPhase::compiling("")}}));
    });
}

TEST_F(ModelLoading, MissingModelsAreDownloadedThenLoaded) {
    serveV3("valid.mlmodelc");
    auto loaded = load({"Encoder.mlmodelc"});
    EXPECT_EQ(loaded.size(), 1u);
    // Only the Encoder was asked for, yet the vocabulary file beside it was fetched too.
    EXPECT_TRUE(fs::exists(repositoryFolder() / "parakeet_vocab.json"));
    EXPECT_EQ(lines("Models not found in cache at "),
              std::vector<std::string>{"Models not found in cache at " + repositoryFolder().string()});
    auto reports = progress();
    EXPECT_EQ(reports.front(), (DownloadProgress{0.0, DownloadPhase::listing()}));
    EXPECT_EQ(reports.back(), (DownloadProgress{1.0, DownloadPhase::compiling("")}));

    // A name beyond the required ones is fetched too, and its absence is an error.
    auto error = thrownBy<HuggingFaceDownloadError>([&] { load({"Encoder.mlmodelc", "CtcHead.mlmodelc"}); });
    // CtcHead.mlmodelc is not in the hub's row, so fetching it fails with its name in the message.
    EXPECT_STREQ(error.what(), "Model file not found: CtcHead.mlmodelc");
}

TEST_F(ModelLoading, OfflineWithModelsMissingLeavesTheCacheAlone) {
    cacheV3("valid.mlmodelc");
    fs::remove_all(repositoryFolder() / "Decoder.mlmodelc");
    fs::remove_all(repositoryFolder() / "Encoder.mlmodelc");
    // SetUp of the next test turns offline mode off again.
    DownloadUtils::enforceOffline = true;
    const fs::path otherModels = models.path() / "not-yet";
    auto error = thrownBy<OfflineError>(
        [&] { DownloadUtils::loadModels(Repo::parakeetV3, v3Models, otherModels, coreml::MLComputeUnits::all); });
    // Only the models folder is created, and nothing is created inside it.
    EXPECT_TRUE(fs::is_directory(otherModels)) << "the models folder is made before the offline test";
    EXPECT_EQ(filesBelow(otherModels), 0u);

    error = thrownBy<OfflineError>([&] { load(); });
    EXPECT_EQ(error.kind(), OfflineError::Kind::modelMissing);
    // Decoder comes before Encoder here, unlike the order in v3Models.
    EXPECT_EQ(error.what(), "Vokaline offline mode: required models missing for " + repo::folderName(Repo::parakeetV3) +
                                ": Decoder.mlmodelc, Encoder.mlmodelc");
    EXPECT_TRUE(log->contains(platform::SystemLogType::error, "Offline mode: required models missing at " +
                                                                  repositoryFolder().string() +
                                                                  ": [\"Decoder.mlmodelc\", \"Encoder.mlmodelc\"]"));
    // The bundles that are still there are neither deleted nor touched.
    EXPECT_TRUE(fs::exists(repositoryFolder() / "Preprocessor.mlmodelc/model.onnx"));
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(ModelLoading, BundleChecksComeBeforeTheRuntime) {
    using platform::FileError;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        FileError::Code code;
        std::string description;
        std::string errorPathSuffix;
    };
    const std::vector<Case> cases = {
        {"dangling link",
         [](const fs::path& b) {
             fs::remove_all(b);
             // A link to a target that does not exist counts as a missing file, not as a corrupt
             // one.
             fs::create_symlink("nowhere", b);
         },
         FileError::Code::fileNoSuchFile, "Model file not found: Decoder.mlmodelc", "Decoder.mlmodelc"},
        {"plain file",
         [](const fs::path& b) {
             fs::remove_all(b);
             lorvane::testing::writeFile(b, "x");
         },
         FileError::Code::fileReadCorruptFile, "Model path is not a directory: Decoder.mlmodelc", "Decoder.mlmodelc"},
        {"no compiled data", [](const fs::path& b) { fs::remove(b / "coremldata.bin"); },
         FileError::Code::fileReadCorruptFile, "Missing coremldata.bin in model: Decoder.mlmodelc",
         "Decoder.mlmodelc/coremldata.bin"},
    };
    DownloadUtils::enforceOffline = true;  // reported unchanged, nothing deleted
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages a freshly copied cache.
        fs::remove_all(repositoryFolder());
        cacheV3("valid.mlmodelc");
        c.damage(repositoryFolder() / "Decoder.mlmodelc");
        auto error = thrownBy<FileError>([&] { load(); });
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.what(), c.description);
        EXPECT_EQ(error.path(), repositoryFolder() / c.errorPathSuffix);
        // Only the damaged bundle is concerned; its neighbours stay in place.
        EXPECT_TRUE(fs::exists(repositoryFolder() / "Encoder.mlmodelc/coremldata.bin"));
    }
    EXPECT_TRUE(logged("Missing coremldata.bin in Decoder.mlmodelc"));
    // The message in this log line includes the error's description, so only the dangling-link
    // case matches it.
    EXPECT_EQ(lines("Offline mode: load failed and re-download blocked. Model file not found: Decoder.mlmodelc").size(),
              1u);
}

TEST_F(ModelLoading, DamagedCacheIsRepairedOnce) {
    cacheV3("damaged.mlmodelc");
    serveV3("valid.mlmodelc");
    auto loaded = load();
    EXPECT_EQ(loaded.size(), 4u);
    EXPECT_EQ(lines("First load failed: ").size(), 1u);
    // The cache is deleted once, then downloaded again from the valid hub.
    EXPECT_TRUE(logged("Deleting cache and re-downloading\u2026"));
    EXPECT_TRUE(logged("Successfully deleted corrupted cache at " + repositoryFolder().string()));
    auto reports = progress();
    // After the repair the reports start again at 0.0 with listing.
    auto listing = std::find(reports.begin(), reports.end(), DownloadProgress{0.0, DownloadPhase::listing()});
    ASSERT_NE(listing, reports.end()) << "the handler sees the fractions start again";
    EXPECT_EQ(reports.back(), (DownloadProgress{1.0, DownloadPhase::compiling("")}));
}

TEST_F(ModelLoading, AHubStillServingTheDamageGivesTheSecondError) {
    cacheV3("damaged.mlmodelc");
    serveV3("damaged.mlmodelc");
    // The fresh download is damaged too, so the second load's runtime error is thrown.
    EXPECT_THROW(load(), coreml::MLModelError);
    EXPECT_EQ(lines("First load failed: ").size(), 1u);
    EXPECT_EQ(hub.requestCount(ModelHub::listingPath(repository)), 1u) << "no third attempt";
    // The files downloaded for the second attempt stay in place.
    EXPECT_TRUE(fs::exists(repositoryFolder() / "Encoder.mlmodelc/model.onnx"));

    // Offline, the first error is reported and nothing is deleted.
    log->clear();
    DownloadUtils::enforceOffline = true;
    EXPECT_THROW(load(), coreml::MLModelError);
    EXPECT_EQ(lines("Offline mode: load failed and re-download blocked. ").size(), 1u);
    EXPECT_TRUE(fs::exists(repositoryFolder() / "Encoder.mlmodelc/model.onnx"));
}

TEST_F(ModelLoading, ClearingCaches) {
    // Clearing a repository that has no cache leaves the models folder in place.
    DownloadUtils::clearModelCache(Repo::vad, models.path());
    EXPECT_TRUE(fs::exists(models.path()));
    cacheV3("valid.mlmodelc");
    DownloadUtils::clearModelCache(Repo::parakeetV3, models.path());
    EXPECT_FALSE(fs::exists(repositoryFolder()));

    const fs::path defaultModels = MLModelConfigurationUtils::defaultModelsDirectory(Repo::vad);
    EXPECT_EQ(defaultModels, platform::folders::dataHome() / "Vokaline/Models" / repo::folderName(Repo::vad));
    fs::create_directories(defaultModels);
    fs::create_directories(platform::folders::home() / ".cache/vokaline/voices");
    DownloadUtils::clearAllModelCaches();
    // The whole Models folder above each repository's default folder is removed, along with the
    // voices cache under ~/.cache/vokaline.
    EXPECT_FALSE(fs::exists(defaultModels.parent_path()));
    EXPECT_FALSE(fs::exists(platform::folders::home() / ".cache/vokaline"));
    EXPECT_TRUE(logged("All model caches cleared"));
}
