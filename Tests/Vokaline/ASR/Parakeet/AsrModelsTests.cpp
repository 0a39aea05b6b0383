/*
 * Tests where Parakeet models come from and how they load: downloading into the per-version cache
 * through a fake hub, forced refetches, per-model compute units, which files each version and
 * encoder precision select, the optional CTC head of the 110m model, loader failures, cache
 * checks, offline behaviour, configurations and vocabulary parsing. The fixture points
 * XDG_DATA_HOME at the hub test's models folder, so every default cache path resolves inside it.
 * Scripted repositories on disk, one per version, are served to the hub or copied straight into
 * the cache. DownloadUtils::enforceOffline is a static switch, and each test here that sets it
 * clears it again before ending.
 */
#include "TestPaths.h"
#include "Vokaline/ASR/Parakeet/AsrModels.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/Hub/HubTestSupport.h"
#include "Vokaline/Support/FixtureFolders.h"

using namespace vokaline;
using lorvane::testing::HubTest;
using lorvane::testing::ScopedEnvironment;
using lorvane::testing::thrownBy;
using lorvane::testing::writeFile;
using Units = coreml::MLComputeUnits;
namespace fs = std::filesystem;
using lorvane::testing::scriptedTdtRepositories;

namespace {

// Repository fixture that holds CtcHead.mlmodelc, served apart from the tdtCtc110m repository.
const fs::path ctcRepository = fs::path(VOKALINE_CTC_MODELS_DIR) / "Repositories" / "ctc110m";

// Folder name of a version's hub repository, which is also the name of that version's canonical
// cache.
std::string folderOf(AsrModelVersion version) { return repo::folderName(repository(version)); }

class AsrModelsTest : public HubTest {
protected:
    ScopedEnvironment dataHome{"XDG_DATA_HOME", models.path().string()};

    // The default cache of the test's own data folder.
    fs::path cacheOf(AsrModelVersion version) const { return AsrModels::defaultCacheDirectory(version); }

    // Publishes one version's scripted repository at that version's remote path; tests call it
    // before anything downloads.
    void serve(AsrModelVersion version) {
        hub.addFolderFromDisk(repo::remotePath(repository(version)), "", scriptedTdtRepositories / caseName(version));
    }
    void serveCtcHead() { hub.addFolderFromDisk(repo::remotePath(Repo::parakeetCtc110m), "", ctcRepository); }
    // The version's repository copied into the cache's parent under `name`.
    fs::path cache(AsrModelVersion version, const std::optional<std::string>& name = std::nullopt) {
        // With no name, the folder is the version's canonical cache; with a name, it is a sibling
        // of that cache. Only the parent is created here, since a recursive fs::copy of a
        // directory creates the destination itself.
        const fs::path folder = cacheOf(version).parent_path() / name.value_or(folderOf(version));
        fs::create_directories(folder.parent_path());
        fs::copy(scriptedTdtRepositories / caseName(version), folder, fs::copy_options::recursive);
        return folder;
    }
    // Only messages logged under the AsrModels category.
    std::vector<std::string> asrLog() { return log->messages("AsrModels"); }
    bool loggedLineStartingWith(const std::string& prefix) {
        const auto lines = asrLog();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.starts_with(prefix); });
    }
};

// What the recording loader was asked for on one call: repository, file names, compute units and
// precision variant.
struct LoaderCall {
    Repo repo;
    std::vector<std::string> names;
    Units units;
    std::optional<std::string> variant;
};

}  // namespace

// The first download fills the v3 canonical cache and logs success last. A second call with
// defaults sends no request because the models are present. With force, the folder is cleared
// first, which removes the stale file, and everything is fetched again.
TEST_F(AsrModelsTest, DownloadFillsTheCacheOnceAndForceRefetches) {
    serve(AsrModelVersion::v3);
    const fs::path target =
        AsrModels::download(std::nullopt, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
    EXPECT_EQ(target, cacheOf(AsrModelVersion::v3));
    EXPECT_TRUE(AsrModels::modelsExist(target, AsrModelVersion::v3));
    EXPECT_TRUE(fs::exists(target / "JointDecisionv3.mlmodelc" / "model.onnx"));
    EXPECT_EQ(asrLog().back(), "Successfully downloaded ASR models");

    hub.clearRequests();
    AsrModels::download();
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(logged("ASR models already present at: " + target.string()));

    writeFile(target / "stale.txt", "left from before");
    AsrModels::download(std::nullopt, true);
    EXPECT_FALSE(hub.requests().empty());
    EXPECT_FALSE(fs::exists(target / "stale.txt"));
    EXPECT_TRUE(AsrModels::modelsExist(target, AsrModelVersion::v3));
}

// With a caller-chosen target and force, only the version's canonical folder is cleared and
// refilled; the caller's folder keeps its own file and is still what download returns.
TEST_F(AsrModelsTest, ForceRemovesTheRepositoryFolderNeverAnotherTarget) {
    serve(AsrModelVersion::v3);
    const fs::path canonical = cache(AsrModelVersion::v3);
    writeFile(canonical / "stale.txt", "x");
    const fs::path callerFolder = canonical.parent_path() / "my-own-folder";
    writeFile(callerFolder / "keep.txt", "mine");
    EXPECT_EQ(AsrModels::download(callerFolder, true), callerFolder);
    EXPECT_TRUE(fs::exists(callerFolder / "keep.txt"));
    EXPECT_FALSE(fs::exists(canonical / "stale.txt"));
    EXPECT_TRUE(AsrModels::modelsExist(canonical, AsrModelVersion::v3));
}

// By default the preprocessor gets cpuOnly and the other models cpuAndNeuralEngine, and units
// passed to load override the encoder's. The v3 vocabulary has 8192 entries with id 7883 mapping
// to ".", v3 uses the split front end, and it has no CTC head. Units with no name print as unknown
// followed by their number.
TEST_F(AsrModelsTest, LoadUsesEachModelsComputeUnits) {
    serve(AsrModelVersion::v3);
    const AsrModels models = AsrModels::load(cacheOf(AsrModelVersion::v3));
    EXPECT_EQ(models.preprocessor->configuration().computeUnits, Units::cpuOnly);
    EXPECT_EQ(models.encoder->configuration().computeUnits, Units::cpuAndNeuralEngine);
    EXPECT_EQ(models.decoder->configuration().computeUnits, Units::cpuAndNeuralEngine);
    EXPECT_EQ(models.joint->configuration().computeUnits, Units::cpuAndNeuralEngine);
    EXPECT_TRUE(logged("Loaded Preprocessor.mlmodelc with compute units: cpuOnly"));
    EXPECT_TRUE(logged("Loaded Encoder.mlmodelc with compute units: cpuAndNeuralEngine"));
    EXPECT_TRUE(logged("Loaded JointDecisionv3.mlmodelc"));
    EXPECT_EQ(models.vocabulary.size(), 8192u);
    EXPECT_EQ(models.vocabulary.at(7883), ".");
    EXPECT_TRUE(models.usesSplitFrontend());
    EXPECT_FALSE(models.ctcHead);

    const AsrModels withUnits = AsrModels::load(cacheOf(AsrModelVersion::v3), std::nullopt, AsrModelVersion::v3,
                                                ParakeetEncoderPrecision::int8, Units::cpuAndGPU);
    EXPECT_EQ(withUnits.encoder->configuration().computeUnits, Units::cpuAndGPU);
    EXPECT_EQ(computeUnitsName(static_cast<Units>(9)), "unknown(9)");
}

TEST_F(AsrModelsTest, VersionsLoadTheirOwnFiles) {
    // The recording loader records each call and then loads through DownloadUtils::loadModels, so
    // loads still succeed. files collects the first file name of every recorded call and clears
    // the list, so each check sees only the last load.
    std::vector<LoaderCall> calls;
    const AsrModelLoader recording = [&](Repo repo, const std::vector<std::string>& names, const fs::path& directory,
                                         Units units, const std::optional<std::string>& variant,
                                         const DownloadProgressHandler&) {
        calls.push_back({repo, names, units, variant});
        return DownloadUtils::loadModels(repo, names, directory, units, variant);
    };
    const auto files = [&] {
        std::vector<std::string> names;
        for (const auto& call : calls) names.push_back(call.names.at(0));
        calls.clear();
        return names;
    };
    for (auto version : {AsrModelVersion::v3, AsrModelVersion::v2, AsrModelVersion::tdtJa}) serve(version);

    // For v3 the precision chooses the encoder file and its variant: int4 loads
    // EncoderInt4.mlmodelc, with variant int4 on the second call, while int8 loads
    // Encoder.mlmodelc, and the int8 variant already appears on the first call.
    AsrModels::load(cacheOf(AsrModelVersion::v3), std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int4,
                    std::nullopt, {}, recording);
    EXPECT_EQ(calls.at(1).variant, "int4");
    EXPECT_EQ(files(), (std::vector<std::string>{"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc", "Decoder.mlmodelc",
                                                 "JointDecisionv3.mlmodelc"}));
    AsrModels::load(cacheOf(AsrModelVersion::v3), std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                    std::nullopt, {}, recording);
    EXPECT_EQ(calls.at(0).variant, "int8");
    EXPECT_EQ(files().at(1), "Encoder.mlmodelc");
    // v2 ignores int4: its encoder call carries no variant, and its joint model is
    // JointDecision.mlmodelc rather than the v3 name. The Japanese model loads its own decoder and
    // joint files and has a 3072-entry vocabulary.
    AsrModels::load(cacheOf(AsrModelVersion::v2), std::nullopt, AsrModelVersion::v2, ParakeetEncoderPrecision::int4,
                    std::nullopt, {}, recording);
    EXPECT_EQ(calls.at(1).variant, std::nullopt);
    EXPECT_EQ(files().at(3), "JointDecision.mlmodelc");
    const AsrModels ja = AsrModels::load(cacheOf(AsrModelVersion::tdtJa), std::nullopt, AsrModelVersion::tdtJa,
                                         ParakeetEncoderPrecision::int8, std::nullopt, {}, recording);
    EXPECT_EQ(files(), (std::vector<std::string>{"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoderv2.mlmodelc",
                                                 "Jointerv2.mlmodelc"}));
    EXPECT_EQ(ja.vocabulary.size(), 3072u);
}

// The 110m model fuses the front end: it has no separate encoder, does not use the split front
// end, and its preprocessor gets cpuAndNeuralEngine rather than cpuOnly. The CTC head is looked
// for in the model folder and in the CTC repository. When neither has it, the load still succeeds
// and logs why, and once the head sits in the model folder, no hub request is made.
TEST_F(AsrModelsTest, FusedFrontEndAndItsOptionalCtcHead) {
    serve(AsrModelVersion::tdtCtc110m);
    const fs::path directory = cacheOf(AsrModelVersion::tdtCtc110m);

    // Neither local nor on the hub: still loads, without a head.
    AsrModels models = AsrModels::load(directory, std::nullopt, AsrModelVersion::tdtCtc110m);
    EXPECT_FALSE(models.encoder);
    EXPECT_FALSE(models.usesSplitFrontend());
    EXPECT_FALSE(models.ctcHead);
    EXPECT_EQ(models.preprocessor->configuration().computeUnits, Units::cpuAndNeuralEngine);
    EXPECT_TRUE(loggedLineStartingWith("CTC head model not available: "));

    // Fetched from the CTC repository.
    serveCtcHead();
    models = AsrModels::load(directory, std::nullopt, AsrModelVersion::tdtCtc110m);
    EXPECT_TRUE(models.ctcHead);
    EXPECT_TRUE(logged("[Beta] Loaded CTC head model from HF repo"));

    // In the model's own folder.
    fs::copy(ctcRepository / "CtcHead.mlmodelc", directory / "CtcHead.mlmodelc", fs::copy_options::recursive);
    hub.clearRequests();
    models = AsrModels::load(directory, std::nullopt, AsrModelVersion::tdtCtc110m);
    EXPECT_TRUE(models.ctcHead);
    EXPECT_TRUE(logged("[Beta] Loaded CTC head model from local directory"));
    EXPECT_TRUE(hub.requests().empty());
}

// without wraps the real loader and erases one file from its result, so the loader reports that
// model as absent. Each missing model fails the whole load with loadingFailed and a message naming
// it, and only the v3 joint message adds the advice to delete the models directory.
TEST_F(AsrModelsTest, MissingModelsInTheLoadersMap) {
    serve(AsrModelVersion::v3);
    serve(AsrModelVersion::v2);
    const auto without = [](std::string missing) -> AsrModelLoader {
        return [missing](Repo repo, const std::vector<std::string>& names, const fs::path& directory, Units units,
                         const std::optional<std::string>& variant, const DownloadProgressHandler&) {
            auto loaded = DownloadUtils::loadModels(repo, names, directory, units, variant);
            loaded.erase(missing);
            return loaded;
        };
    };
    struct Case {
        AsrModelVersion version;
        std::string missing;
        std::string description;
    };
    const std::vector<Case> cases = {
        {AsrModelVersion::v2, "JointDecision.mlmodelc",
         "Failed to load ASR models: Failed to load joint model JointDecision.mlmodelc"},
        {AsrModelVersion::v3, "JointDecisionv3.mlmodelc",
         "Failed to load ASR models: Failed to load joint model JointDecisionv3.mlmodelc (required for v3; delete the "
         "models directory to force a fresh download)"},
        {AsrModelVersion::v3, "Decoder.mlmodelc", "Failed to load ASR models: Failed to load decoder model"},
        {AsrModelVersion::v3, "Encoder.mlmodelc",
         "Failed to load ASR models: Failed to load encoder model (required for split frontend)"},
        {AsrModelVersion::v2, "Preprocessor.mlmodelc", "Failed to load ASR models: Failed to load preprocessor model"},
    };
    for (const Case& c : cases) {
        const auto error = thrownBy<AsrModelsError>([&] {
            AsrModels::load(cacheOf(c.version), std::nullopt, c.version, ParakeetEncoderPrecision::int8, std::nullopt,
                            {}, without(c.missing));
        });
        EXPECT_EQ(std::string(error.what()), c.description);
        EXPECT_EQ(error.kind(), AsrModelsError::Kind::loadingFailed);
    }
}

// Given a sibling folder that holds nothing, modelsExist, loadVocabulary and an offline load still
// find the models in the canonical cache beside it, so these checks read the version's canonical
// folder. Removing the vocabulary file makes that folder incomplete for both v3 and v2.
TEST_F(AsrModelsTest, CacheChecksReadTheCanonicalSibling) {
    const fs::path canonical = cache(AsrModelVersion::v3);
    const fs::path sibling = canonical.parent_path() / "somewhere-else";
    EXPECT_TRUE(AsrModels::modelsExist(sibling, AsrModelVersion::v3));
    EXPECT_EQ(AsrModels::loadVocabulary(sibling, AsrModelVersion::v3).size(), 8192u);
    DownloadUtils::enforceOffline = true;
    EXPECT_TRUE(AsrModels::load(sibling).joint);
    DownloadUtils::enforceOffline = false;

    fs::remove(canonical / "parakeet_vocab.json");
    EXPECT_FALSE(AsrModels::modelsExist(canonical, AsrModelVersion::v3));
    EXPECT_FALSE(AsrModels::modelsExist(canonical, AsrModelVersion::v2));

    struct Guess {
        std::string path;
        AsrModelVersion version;
    };
    // Folder names are matched regardless of case: the v2, 110m and ja names map to their
    // versions, and the v3 name or any unknown name gives v3.
    for (const Guess& g : std::vector<Guess>{{"/m/parakeet-tdt-0.6b-v2-coreml", AsrModelVersion::v2},
                                             {"/m/PARAKEET-TDT-CTC-110M", AsrModelVersion::tdtCtc110m},
                                             {"/m/parakeet-ja", AsrModelVersion::tdtJa},
                                             {"/m/" + folderOf(AsrModelVersion::v3), AsrModelVersion::v3},
                                             {"/m/anything", AsrModelVersion::v3}})
        EXPECT_EQ(AsrModels::guessedVersion(g.path), g.version) << g.path;
}

// isModelValid reports through its return value and a log line, not by throwing. The cases are
// missing files, then a good copied cache, then a corrupted decoder file whose log line names the
// decoder.
TEST_F(AsrModelsTest, ValidationNeverThrows) {
    EXPECT_FALSE(AsrModels::isModelValid());
    EXPECT_TRUE(logged("Model validation failed: model files not found"));
    const fs::path folder = cache(AsrModelVersion::v3);
    EXPECT_TRUE(AsrModels::isModelValid());
    writeFile(folder / "Decoder.mlmodelc" / "model.onnx", "garbage");
    EXPECT_FALSE(AsrModels::isModelValid());
    EXPECT_TRUE(loggedLineStartingWith("Model validation failed: Decoder - "));
}

// Offline, a corrupt encoder fails the load and the file is left untouched; online, the same load
// repairs the cache. A removed folder fails offline with an OfflineError of kind modelMissing.
TEST_F(AsrModelsTest, BrokenCacheIsRepairedOnlineAndKeptOffline) {
    serve(AsrModelVersion::v3);
    const fs::path folder = cache(AsrModelVersion::v3);
    writeFile(folder / "Encoder.mlmodelc" / "model.onnx", "garbage");
    DownloadUtils::enforceOffline = true;
    EXPECT_ANY_THROW(AsrModels::load(folder));
    EXPECT_TRUE(fs::exists(folder / "Encoder.mlmodelc" / "model.onnx"));
    DownloadUtils::enforceOffline = false;
    EXPECT_TRUE(AsrModels::load(folder).encoder);

    fs::remove_all(folder);
    DownloadUtils::enforceOffline = true;
    const auto offline = thrownBy<OfflineError>([&] { AsrModels::load(folder); });
    EXPECT_EQ(offline.kind(), OfflineError::Kind::modelMissing);
    DownloadUtils::enforceOffline = false;
}

// With CI set, even to an empty string, optimizedConfiguration(false) gives cpuOnly without
// low-precision accumulation. With CI unset, optimizedConfiguration(true) and defaultConfiguration
// both give cpuAndNeuralEngine with it. Prediction options carry no output backings.
TEST_F(AsrModelsTest, Configurations) {
    {
        ScopedEnvironment ci("CI", "");
        const auto configuration = AsrModels::optimizedConfiguration(false);
        EXPECT_EQ(configuration.computeUnits, Units::cpuOnly);
        EXPECT_FALSE(configuration.allowLowPrecisionAccumulationOnGPU);
    }
    ScopedEnvironment noCI("CI", std::nullopt);
    EXPECT_EQ(AsrModels::optimizedConfiguration(true).computeUnits, Units::cpuAndNeuralEngine);
    EXPECT_TRUE(AsrModels::optimizedConfiguration(true).allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(AsrModels::defaultConfiguration().computeUnits, Units::cpuAndNeuralEngine);
    EXPECT_TRUE(AsrModels::defaultConfiguration().allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(AsrModels::defaultCacheDirectory(AsrModelVersion::v2).filename(), folderOf(AsrModelVersion::v2));
    EXPECT_TRUE(AsrModels::optimizedPredictionOptions().outputBackings.empty());
}

// An array maps each index to its token. An object maps integer keys to tokens, accepting "+1" and
// skipping keys that are not numbers or that overflow. A value that is not a string gives an
// unexpected-format error, while malformed JSON or a bare number gives a parsing failure whose log
// line starts with the file path.
TEST_F(AsrModelsTest, VocabularyFormats) {
    const fs::path directory = cacheOf(AsrModelVersion::v3);
    const fs::path file = directory / "parakeet_vocab.json";
    struct Case {
        std::string contents;
        std::optional<Vocabulary> vocabulary;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {R"(["a", "b"])", Vocabulary{{0, "a"}, {1, "b"}}, ""},
        {R"({"0": "x", "+1": "y", "a": "z", "99999999999999999999": "w"})", Vocabulary{{0, "x"}, {1, "y"}}, ""},
        {R"({"0": 1})", std::nullopt, "Failed to load ASR models: Vocabulary file has unexpected format"},
        {R"(["a", 2])", std::nullopt, "Failed to load ASR models: Vocabulary file has unexpected format"},
        {R"({"0": "x")", std::nullopt, "Failed to load ASR models: Vocabulary parsing failed"},
        {"42", std::nullopt, "Failed to load ASR models: Vocabulary parsing failed"},
    };
    for (const Case& c : cases) {
        writeFile(file, c.contents);
        if (c.vocabulary) {
            EXPECT_EQ(AsrModels::loadVocabulary(directory, AsrModelVersion::v3), *c.vocabulary) << c.contents;
            continue;
        }
        // The log is cleared before each failing case, so at(0) is that case's first line.
        log->clear();
        const auto error = thrownBy<AsrModelsError>([&] { AsrModels::loadVocabulary(directory, AsrModelVersion::v3); });
        EXPECT_EQ(std::string(error.what()), c.failure) << c.contents;
        if (c.failure.ends_with("parsing failed")) {
            EXPECT_TRUE(
                asrLog().at(0).starts_with("Failed to load or parse vocabulary file at " + file.string() + ": "));
        }
    }
    fs::remove(file);
    // With no file at all, the error kind is modelNotFound, its message gives the full path, and
    // the log advises downloading the vocabulary with the models.
    const auto missing = thrownBy<AsrModelsError>([&] { AsrModels::loadVocabulary(directory, AsrModelVersion::v3); });
    EXPECT_EQ(missing.kind(), AsrModelsError::Kind::modelNotFound);
    EXPECT_EQ(std::string(missing.what()), "ASR model 'parakeet_vocab.json' not found at: " + file.string());
    EXPECT_TRUE(logged("Vocabulary file not found at " + file.string() +
                       ". Please ensure the vocab file is downloaded with the models."));
}

// With nothing served, download throws HuggingFaceDownloadError and leaves no cache that
// modelsExist accepts.
TEST_F(AsrModelsTest, AnEmptyHubFailsTheDownload) {
    EXPECT_THROW(AsrModels::download(), HuggingFaceDownloadError);
    EXPECT_FALSE(AsrModels::modelsExist(cacheOf(AsrModelVersion::v3), AsrModelVersion::v3));
}
