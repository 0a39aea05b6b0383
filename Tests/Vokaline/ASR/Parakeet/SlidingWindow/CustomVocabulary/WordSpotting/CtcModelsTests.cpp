/*
 * Tests CtcModels: variant names and repositories, the default cache folder and what counts as
 * present, downloading (skipping a complete folder, forced removal, bundle-by-bundle fetching,
 * failures and offline mode), and loading both through a model loader and directly from a folder.
 * Loading directly also covers the compilation fallback and vocabulary parsing. The fixture serves
 * fixture repositories from a test hub whose requests can be inspected. It sets XDG_DATA_HOME to
 * the test's models folder and can wrap the hub loader to record each call. Tests read the
 * "CtcModels" log to check which steps ran and in what order.
 */
#include "Platform/Files/Folders.h"
#include "Platform/JSON/DecodingError.h"
#include "Support/AsNobody.h"
#include "TestPaths.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.h"
#include "Vokaline/ASR/Parakeet/Tokenizer.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/Hub/HubTestSupport.h"
#include "Vokaline/Support/FixtureFolders.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace vokaline;
using lorvane::testing::HubTest;
using lorvane::testing::ScopedEnvironment;
using lorvane::testing::thrownBy;
using lorvane::testing::writeFile;
using Units = coreml::MLComputeUnits;
namespace fs = std::filesystem;
using lorvane::testing::ctcFixtures;

namespace {

const std::string mel = "MelSpectrogram.mlmodelc";
const std::string audioEncoderBundle = "AudioEncoder.mlmodelc";

// The folder name is derived from the variant's repository, the same name the default cache
// directory ends in.
std::string ctcFolderOf(CtcModelVariant variant) { return repo::folderName(repository(variant)); }

// One recorded loader call; the progress handler is passed along but not kept.
struct CtcLoaderCall {
    Repo repo;
    std::vector<std::string> names;
    fs::path directory;
    Units units;
    std::optional<std::string> variant;
};

class CtcModelsTest : public HubTest {
protected:
    void TearDown() override {
        // enforceOffline is a shared static flag, so it is reset here to keep one test's offline
        // mode out of the next.
        DownloadUtils::enforceOffline = false;
        HubTest::TearDown();
    }

    void serve(CtcModelVariant variant) {
        // Serves the variant's fixture repository under that repository's remote path, so
        // downloads fetch the fixture files.
        hub.addFolderFromDisk(repo::remotePath(repository(variant)), "",
                              ctcFixtures / "Repositories" / rawValue(variant));
    }
    // A copy of a fixture folder at `target`.
    static fs::path copied(const fs::path& source, const fs::path& target) {
        fs::create_directories(target.parent_path());
        fs::copy(source, target, fs::copy_options::recursive);
        return target;
    }
    fs::path cached(CtcModelVariant variant) {
        // Places a complete fixture where the variant's default cache folder is, so downloads see
        // it as present.
        return copied(ctcFixtures / "Repositories" / rawValue(variant), CtcModels::defaultCacheDirectory(variant));
    }
    std::vector<std::string> ctcLog() { return log->messages("CtcModels"); }

    // A loader that records its calls and hands them to the hub loader.
    AsrModelLoader recording() {
        // Records each call, then delegates to the hub loader so real models still load.
        return [this](Repo repo, const std::vector<std::string>& names, const fs::path& directory, Units units,
                      const std::optional<std::string>& variant, const DownloadProgressHandler& progress) {
            calls.push_back({repo, names, directory, units, variant});
            return DownloadUtils::loadModels(repo, names, directory, units, variant, progress);
        };
    }

    // Sets XDG_DATA_HOME to the test's models folder for as long as the fixture lives.
    ScopedEnvironment dataHome{"XDG_DATA_HOME", models.path().string()};
    std::vector<CtcLoaderCall> calls;
};

TEST(CtcModelVariant, RawValuesNamesAndRepositories) {
    // The variant list has exactly two entries, with ctc110m first.
    EXPECT_EQ(allCtcModelVariants.front(), CtcModelVariant::ctc110m);
    EXPECT_EQ(allCtcModelVariants.size(), 2u);
    EXPECT_EQ(rawValue(CtcModelVariant::ctc110m), "ctc110m");
    EXPECT_EQ(rawValue(CtcModelVariant::ctc06b), "ctc06b");
    EXPECT_EQ(ctcModelVariant("ctc06b"), CtcModelVariant::ctc06b);
    // Parsing is exact: other case, a trailing space, the empty string and a dotted spelling are
    // all rejected.
    for (const char* text : {"CTC110M", "ctc110m ", "", "ctc0.6b"}) EXPECT_EQ(ctcModelVariant(text), std::nullopt);
    EXPECT_EQ(repository(CtcModelVariant::ctc110m), Repo::parakeetCtc110m);
    EXPECT_EQ(repository(CtcModelVariant::ctc06b), Repo::parakeetCtc06b);
    EXPECT_EQ(displayName(CtcModelVariant::ctc110m), "Parakeet CTC 110M (hybrid)");
    EXPECT_EQ(displayName(CtcModelVariant::ctc06b), "Parakeet CTC 0.6B (pure)");
}

TEST_F(CtcModelsTest, DefaultFolderAndWhatCountsAsPresent) {
    const fs::path folder = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
    EXPECT_EQ(folder, MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetCtc110m));
    EXPECT_EQ(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc06b),
              MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetCtc06b));
    // Asking for the default folder creates nothing on disk.
    EXPECT_FALSE(fs::exists(folder.parent_path()));

    const fs::path present = models / "present";
    EXPECT_FALSE(CtcModels::modelsExist(present));
    fs::create_directories(present / mel);
    // A presence check needs MelSpectrogram, AudioEncoder and vocab.json entries directly in the
    // folder. An entry of any kind counts, so a file named like a bundle or a directory named
    // vocab.json passes.
    writeFile(present / audioEncoderBundle, "a file counts too");
    EXPECT_FALSE(CtcModels::modelsExist(present));
    fs::create_directories(present / "vocab.json");
    EXPECT_TRUE(CtcModels::modelsExist(present));
    fs::remove_all(present / mel);
    EXPECT_FALSE(CtcModels::modelsExist(present));
    // A bundle in a subfolder does not count; only the folder's own entries do.
    fs::create_directories(present / "nested" / mel);
    EXPECT_FALSE(CtcModels::modelsExist(present));
}

TEST_F(CtcModelsTest, DownloadLeavesACompleteFolderAlone) {
    const fs::path folder = cached(CtcModelVariant::ctc110m);
    // A complete folder is returned as is, with no hub request and just the preparing and
    // already-present log lines.
    EXPECT_EQ(CtcModels::download(std::nullopt, CtcModelVariant::ctc110m), folder);
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(ctcLog(),
              (std::vector<std::string>{"Preparing CTC models (Parakeet CTC 110M (hybrid)) at: " + folder.string(),
                                        "CTC models already present at: " + folder.string()}));
}

TEST_F(CtcModelsTest, ForcedDownloadRemovesTheFolderAndFetchesBundleByBundle) {
    serve(CtcModelVariant::ctc06b);
    const fs::path folder = cached(CtcModelVariant::ctc06b);
    // A forced download must remove the whole folder, so a stray file disappears.
    writeFile(folder / "stale.txt", "left from before");
    EXPECT_EQ(CtcModels::download(std::nullopt, CtcModelVariant::ctc06b, true, recording()), folder);
    EXPECT_FALSE(fs::exists(folder / "stale.txt"));
    EXPECT_TRUE(CtcModels::modelsExist(folder));
    // tokenizer.json arrives even though only the two bundles go through the loader.
    EXPECT_TRUE(fs::exists(folder / "tokenizer.json"));
    // Bundles are fetched one per call, MelSpectrogram first. The directory is the folder's
    // parent, the units are cpuAndNeuralEngine, and no variant is passed.
    ASSERT_EQ(calls.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(calls[i].repo, Repo::parakeetCtc06b);
        EXPECT_EQ(calls[i].names, (std::vector<std::string>{i == 0 ? mel : audioEncoderBundle}));
        EXPECT_EQ(calls[i].directory, folder.parent_path());
        EXPECT_EQ(calls[i].units, Units::cpuAndNeuralEngine);
        EXPECT_EQ(calls[i].variant, std::nullopt);
    }
    EXPECT_EQ(ctcLog().back(), "Successfully downloaded CTC models (Parakeet CTC 0.6B (pure))");
}

TEST_F(CtcModelsTest, AFailedFrontEndEndsTheDownload) {
    std::vector<std::string> asked;
    const AsrModelLoader failing = [&](Repo, const std::vector<std::string>& names, const fs::path&, Units,
                                       const std::optional<std::string>&,
                                       const DownloadProgressHandler&) -> DownloadUtils::LoadedModels {
        // Only the first bundle's name is recorded before throwing, so the list shows which
        // bundles were asked for.
        asked.push_back(names.at(0));
        throw AsrModelsError::downloadFailed("no front end today");
    };
    const auto error =
        thrownBy<AsrModelsError>([&] { CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, false, failing); });
    EXPECT_EQ(std::string(error.what()), "Failed to download ASR models: no front end today");
    // The front end is asked for first, and its failure stops the download before the encoder is
    // requested.
    EXPECT_EQ(asked, (std::vector<std::string>{mel}));
    EXPECT_FALSE(log->contains("Successfully downloaded CTC models (Parakeet CTC 110M (hybrid))"));
}

TEST_F(CtcModelsTest, AFolderOfAnotherNameIsNeverRemovedAndTheRepositoryFolderIsReturned) {
    serve(CtcModelVariant::ctc110m);
    const fs::path canonical = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
    const fs::path callerFolder = canonical.parent_path() / "my-own-folder";
    writeFile(callerFolder / "keep.txt", "mine");

    // Even when forced, a caller folder under another name keeps its files, and the canonical
    // repository folder is filled and returned instead.
    EXPECT_EQ(CtcModels::download(callerFolder, CtcModelVariant::ctc110m, true), canonical);
    EXPECT_TRUE(fs::exists(callerFolder / "keep.txt"));
    EXPECT_TRUE(CtcModels::modelsExist(canonical));
    EXPECT_TRUE(log->contains("Preparing CTC models (Parakeet CTC 110M (hybrid)) at: " + canonical.string()));

    // The folder returned is the one that loads in place.
    const CtcModels loaded = CtcModels::loadDirect(CtcModels::download(callerFolder / "", CtcModelVariant::ctc110m),
                                                   CtcModelVariant::ctc110m);
    EXPECT_EQ(loaded.vocabulary.size(), 17u);
    // Passing the canonical folder itself returns it unchanged.
    EXPECT_EQ(CtcModels::download(canonical, CtcModelVariant::ctc110m), canonical);
}

TEST_F(CtcModelsTest, LoadFetchesBothBundlesInOneCallAndReadsTheVocabulary) {
    serve(CtcModelVariant::ctc110m);
    const fs::path folder = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
    const CtcModels loaded = CtcModels::downloadAndLoad(std::nullopt, CtcModelVariant::ctc110m, recording());
    // The first two calls download bundle by bundle; the load then asks for both bundles in one
    // call.
    ASSERT_EQ(calls.size(), 3u);  // two to download, one to load
    EXPECT_EQ(calls[2].names, (std::vector<std::string>{mel, audioEncoderBundle}));
    EXPECT_EQ(calls[2].directory, folder.parent_path());
    EXPECT_EQ(calls[2].units, Units::cpuAndNeuralEngine);
    EXPECT_TRUE(loaded.melSpectrogram && loaded.encoder);
    EXPECT_EQ(loaded.melSpectrogram->modelDescription().inputDescriptionsByName.count("audio"), 1u);
    EXPECT_EQ(loaded.configuration.computeUnits, Units::cpuAndNeuralEngine);
    EXPECT_TRUE(loaded.configuration.allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(loaded.variant, CtcModelVariant::ctc110m);
    // Vocabulary keys are token ids; id 1 holds the word-boundary mark U+2581.
    EXPECT_EQ(loaded.vocabulary.at(1), "\u2581");
    EXPECT_EQ(loaded.vocabulary.at(16), "abc");
    const std::vector<std::string> lines = ctcLog();
    // Only the last three log lines are compared, because the download lines come before them.
    const std::vector<std::string> tail(lines.end() - 3, lines.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{"Loading CTC models (Parakeet CTC 110M (hybrid)) from: " + folder.string(),
                                        "Loaded CTC vocabulary with 17 tokens from " + (folder / "vocab.json").string(),
                                        "Successfully loaded CTC models (Parakeet CTC 110M (hybrid)) and vocabulary"}));

    // downloadAndLoad never forces: the second time nothing is fetched.
    hub.clearRequests();
    CtcModels::downloadAndLoad(std::nullopt, CtcModelVariant::ctc110m);
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(CtcModelsTest, ALoaderMapWithoutABundleFailsTheLoad) {
    cached(CtcModelVariant::ctc110m);
    // Dropping either bundle from the loader's map gives the same error, which names both models.
    for (const std::string& missing : {mel, audioEncoderBundle}) {
        const AsrModelLoader without = [&](Repo repo, const std::vector<std::string>& names, const fs::path& directory,
                                           Units units, const std::optional<std::string>& variant,
                                           const DownloadProgressHandler& progress) {
            auto loaded = DownloadUtils::loadModels(repo, names, directory, units, variant, progress);
            loaded.erase(missing);
            return loaded;
        };
        const auto error = thrownBy<AsrModelsError>([&] {
            CtcModels::load(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m), CtcModelVariant::ctc110m,
                            without);
        });
        EXPECT_EQ(std::string(error.what()),
                  "Failed to load ASR models: Failed to load CTC MelSpectrogram or AudioEncoder models");
    }
}

TEST_F(CtcModelsTest, OfflineWithFilesMissingDeletesNothing) {
    const fs::path folder = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
    // The fixture lacks the encoder bundle, so the folder is incomplete.
    copied(ctcFixtures / "Variants" / "missingEncoder", folder);
    DownloadUtils::enforceOffline = true;
    const auto error = thrownBy<OfflineError>([&] { CtcModels::download(std::nullopt, CtcModelVariant::ctc110m); });
    // Offline, an incomplete folder fails with modelMissing instead of being cleared and fetched
    // again.
    EXPECT_EQ(error.kind(), OfflineError::Kind::modelMissing);
    EXPECT_TRUE(fs::exists(folder / mel / "model.onnx"));
    EXPECT_TRUE(fs::exists(folder / "vocab.json"));
    // Loading offline fails the same way and also leaves the files and the hub untouched.
    EXPECT_THROW(CtcModels::load(folder, CtcModelVariant::ctc110m), OfflineError);
    EXPECT_TRUE(fs::exists(folder / mel / "model.onnx"));
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(CtcModelsTest, ForcedRemovalThatFailsDownloadsNothing) {
    const fs::path folder = cached(CtcModelVariant::ctc110m);
    // Root removes anything: the download runs in a child as nobody, who may
    // reach the folder but not empty it.
    lorvane::testing::letOthersReach(folder);
    const int status = lorvane::testing::exitStatusAsNobody([&] {
        try {
            // A forced download must first empty the folder. As nobody that removal throws a
            // filesystem_error, which maps to exit status 0.
            CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, true);
        } catch (const fs::filesystem_error&) {
            return 0;
        } catch (...) {
            return 2;
        }
        return 1;
    });
    EXPECT_EQ(status, 0) << "1: downloaded, 2: another error, 120: could not become nobody";
    // Nothing was requested and the folder is still complete, so the failed removal stopped the
    // download before any fetch.
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(CtcModels::modelsExist(folder));
}

class CtcModelsDirectTest : public CtcModelsTest {
protected:
    // A fixture folder copied under the repository's own name.
    fs::path variantFolder(const std::string& name) {
        // Each variant fixture gets its own parent under models, in a folder with the repository's
        // name.
        return copied(ctcFixtures / "Variants" / name, models / name / ctcFolderOf(CtcModelVariant::ctc110m));
    }
    fs::path repositoryFolder() {
        return copied(ctcFixtures / "Repositories" / "ctc110m",
                      models / "direct" / ctcFolderOf(CtcModelVariant::ctc110m));
    }
};

TEST_F(CtcModelsDirectTest, LoadsBothBundlesInPlace) {
    const fs::path folder = repositoryFolder();
    // The variant comes from the argument, not the folder: 110M files loaded as ctc06b are
    // reported as ctc06b, with no hub request.
    const CtcModels loaded = CtcModels::loadDirect(folder, CtcModelVariant::ctc06b);
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(loaded.variant, CtcModelVariant::ctc06b);
    EXPECT_EQ(loaded.encoder->configuration().computeUnits, Units::cpuAndNeuralEngine);
    EXPECT_EQ(loaded.vocabulary.size(), 17u);
    EXPECT_EQ(ctcLog(),
              (std::vector<std::string>{"Loading CTC models directly from: " + folder.string(),
                                        "Loaded MelSpectrogram directly from: " + (folder / mel).string(),
                                        "Loaded AudioEncoder directly from: " + (folder / audioEncoderBundle).string(),
                                        "CTC models loaded with computeUnits: cpuAndNeuralEngine",
                                        "Loaded CTC vocabulary with 17 tokens from " + (folder / "vocab.json").string(),
                                        "Successfully loaded CTC models directly (17 vocab tokens)"}));
}

TEST_F(CtcModelsDirectTest, AMissingBundleIsReportedAfterTheFrontEndLoaded) {
    const fs::path folder = variantFolder("missingEncoder");
    const auto error = thrownBy<AsrModelsError>([&] { CtcModels::loadDirect(folder, CtcModelVariant::ctc110m); });
    // MelSpectrogram loads and is logged first; only then does the missing AudioEncoder fail with
    // modelNotFound and its path.
    EXPECT_EQ(error.kind(), AsrModelsError::Kind::modelNotFound);
    EXPECT_EQ(std::string(error.what()),
              "ASR model 'AudioEncoder' not found at: " + (folder / audioEncoderBundle).string());
    EXPECT_EQ(ctcLog().back(), "Loaded MelSpectrogram directly from: " + (folder / mel).string());
}

// The compiled copies left in the private temporary folder.
size_t compiledCopies() {
    // Counts entries beginning with "compiled-" in the private temporary folder, so tests can
    // check that compilation leaves no copies behind.
    const fs::path folder = platform::folders::privateTemporary();
    if (!fs::exists(folder)) return 0;
    return static_cast<size_t>(
        std::count_if(fs::directory_iterator(folder), fs::directory_iterator(),
                      [](const auto& entry) { return entry.path().filename().string().starts_with("compiled-"); }));
}

// The uncompiled encoder fails to load directly, is compiled, and then loads with the same compute
// units.
TEST_F(CtcModelsDirectTest, ABundleThatDoesNotLoadIsCompiledFirst) {
    const fs::path folder = variantFolder("uncompiled");
    const size_t before = compiledCopies();
    const CtcModels loaded = CtcModels::loadDirect(folder, CtcModelVariant::ctc110m);
    EXPECT_EQ(loaded.encoder->modelDescription().inputDescriptionsByName.count("input_1"), 1u);
    EXPECT_EQ(loaded.encoder->configuration().computeUnits, Units::cpuAndNeuralEngine);
    const auto lines = ctcLog();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 4),
              (std::vector<std::string>{"Loaded MelSpectrogram directly from: " + (folder / mel).string(),
                                        "Direct load failed, attempting compilation...",
                                        "CTC models loaded with computeUnits: cpuAndNeuralEngine"}));
    // The compiled copy is gone afterwards, and no compiled data is written into the source
    // bundle.
    EXPECT_EQ(compiledCopies(), before);
    EXPECT_FALSE(fs::exists(folder / audioEncoderBundle / "coremldata.bin"));  // the bundle itself is left as it was

    // A bundle that fails both direct loading and compilation raises graphInvalid, and it still
    // leaves no copy behind.
    const fs::path garbage = variantFolder("garbage");
    const auto error =
        thrownBy<coreml::MLModelError>([&] { CtcModels::loadDirect(garbage, CtcModelVariant::ctc110m); });
    EXPECT_EQ(error.code(), coreml::MLModelError::Code::graphInvalid) << error.what();
    EXPECT_EQ(ctcLog().back(), "Direct load failed, attempting compilation...");
    EXPECT_EQ(compiledCopies(), before);
}

TEST_F(CtcModelsDirectTest, VocabularyFiles) {
    const fs::path folder = repositoryFolder();
    const fs::path file = folder / "vocab.json";
    // Keys are read as integers: "007" gives 7, "+8" gives 8 and "-1" gives -1. "a1" and " 7" are
    // dropped, which leaves 4 tokens.
    writeFile(file, R"({"0": "▁a", "007": "b", "+8": "c", "-1": "d", "a1": "x", " 7": "y"})");
    const CtcModels loaded = CtcModels::loadDirect(folder, CtcModelVariant::ctc110m);
    EXPECT_EQ(loaded.vocabulary, (Vocabulary{{0, "▁a"}, {7, "b"}, {8, "c"}, {-1, "d"}}));
    EXPECT_TRUE(log->contains("Loaded CTC vocabulary with 4 tokens from " + file.string()));

    // A non-string value, an array, a bare number or a null value each raise TokenizerError with
    // the file path.
    for (const char* shape : {R"({"1": 5})", R"(["a", "b"])", "5", R"({"1": "a", "2": null})"}) {
        writeFile(file, shape);
        const auto error = thrownBy<TokenizerError>([&] { CtcModels::loadDirect(folder, CtcModelVariant::ctc110m); });
        EXPECT_EQ(std::string(error.what()), "Vocabulary file is not an object of strings: " + file.string()) << shape;
    }
    writeFile(file, R"({"1": "a")");
    // Malformed JSON surfaces as a DecodingError rather than a TokenizerError.
    EXPECT_THROW(CtcModels::loadDirect(folder, CtcModelVariant::ctc110m), platform::DecodingError);

    fs::remove(file);
    // A missing vocabulary file is reported as a missing model named vocab.json.
    const auto missing = thrownBy<AsrModelsError>([&] { CtcModels::loadDirect(folder, CtcModelVariant::ctc110m); });
    EXPECT_EQ(std::string(missing.what()), "ASR model 'vocab.json' not found at: " + file.string());
}

}  // namespace
