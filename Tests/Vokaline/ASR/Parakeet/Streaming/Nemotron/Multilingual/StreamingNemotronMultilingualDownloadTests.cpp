/*
 * Tests how the Nemotron multilingual manager maps language codes to a variant folder, how it
 * spots a tokenizer whose '<blank>' sits at an id other than the metadata's blank index, and how
 * it downloads variants from a local fake hub. The fixture fills the hub with three things: a
 * complete latin/1120ms variant, a stray .mlpackage file that must never be fetched, and a
 * decoder-only latin/560ms variant. Tests then call downloadVariant or downloadAndPreloadShared
 * and check the requested paths, the progress reports and the log. In the repair tests,
 * cacheCorruptVariant runs first: it downloads once, spoils the vocabulary, and clears the
 * requests and the log so that later checks see only the repair.
 */
#include "LocalServer/RefusingPort.h"
#include "Support/AsNobody.h"
#include "TestPaths.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "Vokaline/Hub/HubTestSupport.h"
#include "Vokaline/Support/FixtureFolders.h"

using namespace vokaline;
using lorvane::testing::HubTest;
using lorvane::testing::ModelHub;
using lorvane::testing::readFile;
using lorvane::testing::thrownBy;
using lorvane::testing::writeFile;
using Manager = StreamingNemotronMultilingualAsrManager;
namespace fs = std::filesystem;
using lorvane::testing::nemotronMultilingualVariants;

namespace {

// Maps '<blank>' to both id 3 and id 40. With the Minimal metadata's blank index of 40, the extra
// blank at 3 is what makes this vocabulary corrupt.
const std::string corruptVocabulary = R"({"3": "<blank>", "40": "<blank>", "7": "x"})";

TEST(StreamingNemotronMultilingualDownload, LanguageGroups) {
    // Upper case, a region suffix, a full language name and a three-letter code all still resolve
    // to the latin group.
    for (const char* code : {"EN", "pt-BR", "de", "italian", "deu", "en-GB"})
        EXPECT_EQ(Manager::languageDirectory(code), "latin") << code;
    // Non-latin languages and the empty code fall back to the multilingual group.
    for (const char* code : {"ru", "ja", "zh", ""}) EXPECT_EQ(Manager::languageDirectory(code), "multilingual") << code;
}

TEST(StreamingNemotronMultilingualDownload, ABlankAtASecondIdIsCorrupt) {
    lorvane::testing::TemporaryFolder folder;
    const fs::path metadata = folder / "metadata.json";
    const fs::path vocabulary = folder / "tokenizer.json";
    fs::copy_file(nemotronMultilingualVariants / "Minimal" / "metadata.json", metadata);  // blank_idx 40
    // A blank only at the metadata's index passes. A blank at another numeric key is corrupt, even
    // when written as '+7'. A non-numeric key, an array, a non-string value anywhere in the map,
    // or unparsable text all give false rather than corrupt.
    const std::vector<std::pair<std::string, bool>> cases = {
        {R"({"40": "<blank>", "1": "a"})", false},
        {corruptVocabulary, true},
        {R"({"7": "<blank>"})", true},
        {R"({"+7": "<blank>"})", true},
        {R"({"abc": "<blank>", "40": "x"})", false},
        {R"(["<blank>", "<blank>"])", false},
        {R"({"7": "<blank>", "8": 5})", false},
        {"{not json", false},
    };
    for (const auto& [contents, corrupt] : cases) {
        writeFile(vocabulary, contents);
        EXPECT_EQ(Manager::tokenizerHasCorruptBlankEntry(vocabulary, metadata), corrupt) << contents;
    }
    // The vocabulary holds a misplaced blank here, yet a missing metadata file or a missing
    // tokenizer file both make the check report false.
    writeFile(vocabulary, R"({"7": "<blank>"})");
    EXPECT_FALSE(Manager::tokenizerHasCorruptBlankEntry(vocabulary, folder / "absent.json"));
    EXPECT_FALSE(Manager::tokenizerHasCorruptBlankEntry(folder / "absent.json", metadata));
}

class MultilingualVariantDownload : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        // The latin/1120ms variant gets the complete fixture, so one download yields a loadable
        // folder.
        hub.addFolderFromDisk(repository, "latin/1120ms", nemotronMultilingualVariants / "Complete");
        // Sits under encoder.mlpackage so the download test can prove packages are skipped: no
        // request path may contain .mlpackage.
        hub.addFile(repository, "latin/1120ms/encoder.mlpackage/model.onnx", "a package never fetched");
        // The decoder-only 560 ms variant lets the preload test reach the missing-decode-path
        // error after a successful download.
        hub.addFolderFromDisk(repository, "latin/560ms", nemotronMultilingualVariants / "DecoderOnly");
    }

    // The folder where downloadVariant places the latin 1120 ms variant under the models root;
    // tests compare its return value against this path.
    fs::path variantFolder() const { return models.path() / "nemotron-multilingual" / "latin" / "1120ms"; }
    std::string vocabularyRequest() const { return ModelHub::filePath(repository, "latin/1120ms/tokenizer.json"); }

    // Keeps only request paths containing /resolve/ and drops all other requests, so the repair
    // test can demand exactly one file fetch.
    std::vector<std::string> fileRequests() const {
        std::vector<std::string> files;
        for (const auto& path : requestedPaths())
            if (path.find("/resolve/") != std::string::npos) files.push_back(path);
        return files;
    }

    // A downloaded variant whose vocabulary then went bad.
    void cacheCorruptVariant() {
        // Any latin code selects this same folder, so 'fr' here shares the cache with the 'it' and
        // 'en' calls in later tests.
        Manager::downloadVariant("fr", 1120, models.path());
        writeFile(variantFolder() / "tokenizer.json", corruptVocabulary);
        hub.clearRequests();
        log->clear();
    }

    const std::string repository = repo::remotePath(Repo::nemotronMultilingual);
};

TEST_F(MultilingualVariantDownload, FetchesCompiledBundlesOnceThenUsesTheCache) {
    // The first call downloads the compiled bundles and reports progress. The second call must
    // find the folder complete, make no request and add no progress report.
    const fs::path folder = Manager::downloadVariant("fr", 1120, models.path(), recordProgress());
    EXPECT_EQ(folder, variantFolder());
    EXPECT_TRUE(logged("Downloading multilingual variant latin/1120ms (.mlmodelc only)..."));
    EXPECT_TRUE(fs::exists(folder / "decoder_joint_argmax.mlmodelc" / "model.onnx"));
    EXPECT_EQ(readFile(folder / "tokenizer.json"),
              readFile(nemotronMultilingualVariants / "Complete" / "tokenizer.json"));
    EXPECT_FALSE(fs::exists(folder / "encoder.mlpackage"));
    for (const auto& path : requestedPaths()) EXPECT_EQ(path.find(".mlpackage"), std::string::npos) << path;
    EXPECT_FALSE(progress().empty());

    hub.clearRequests();
    const size_t reports = progress().size();
    EXPECT_EQ(Manager::downloadVariant("fr", 1120, models.path(), recordProgress()), folder);
    EXPECT_TRUE(logged("Using cached multilingual variant at " + folder.string()));
    EXPECT_TRUE(requestedPaths().empty());
    EXPECT_EQ(progress().size(), reports);
}

TEST_F(MultilingualVariantDownload, ACorruptVocabularyIsFetchedAgain) {
    cacheCorruptVariant();
    // A leftover backup from an earlier attempt is expected to be gone once the repair finishes.
    writeFile(variantFolder() / "tokenizer.json.corrupt", "a stale backup");
    EXPECT_EQ(Manager::downloadVariant("it", 1120, models.path()), variantFolder());
    EXPECT_TRUE(log->contains(platform::SystemLogType::error,
                              "Cached tokenizer.json at " + (variantFolder() / "tokenizer.json").string() +
                                  " has a corrupt duplicate '<blank>' entry \u2014 re-downloading the fixed file"));
    // Only tokenizer.json is fetched again; the rest of the cached variant is reused as it is.
    EXPECT_EQ(fileRequests(), std::vector<std::string>{vocabularyRequest()});
    EXPECT_TRUE(logged("Repaired tokenizer.json for latin/1120ms"));
    EXPECT_EQ(readFile(variantFolder() / "tokenizer.json"),
              readFile(nemotronMultilingualVariants / "Complete" / "tokenizer.json"));
    EXPECT_FALSE(fs::exists(variantFolder() / "tokenizer.json.corrupt"));
}

TEST_F(MultilingualVariantDownload, AFailedRepairKeepsTheCachedVocabulary) {
    // Two failure modes are covered: enforced offline mode, and a base URL that points at a
    // refusing port. Each must still return the variant folder without throwing.
    for (const bool offline : {true, false}) {
        SCOPED_TRACE(offline ? "offline" : "unreachable hub");
        cacheCorruptVariant();
        lorvane::testing::RefusingPort refusing;
        if (offline)
            DownloadUtils::enforceOffline = true;
        else
            ModelRegistry::setBaseURL(refusing.baseURL());
        EXPECT_EQ(Manager::downloadVariant("en", 1120, models.path()), variantFolder());
        // Reset before the assertions, because the ASSERT below can return early and would
        // otherwise leave later iterations and tests offline or aimed at the refusing port.
        DownloadUtils::enforceOffline = false;
        ModelRegistry::setBaseURL(hub.baseURL());
        const auto messages = log->messages("NemotronMultilingualStreaming");
        ASSERT_FALSE(messages.empty());
        EXPECT_TRUE(messages.back().starts_with("Could not re-download tokenizer.json (")) << messages.back();
        EXPECT_TRUE(messages.back().ends_with("); keeping the cached copy"));
        EXPECT_EQ(readFile(variantFolder() / "tokenizer.json"), corruptVocabulary);
        // The failed repair leaves the corrupt copy in place with no backup file beside it.
        EXPECT_FALSE(fs::exists(variantFolder() / "tokenizer.json.corrupt"));
    }
}

TEST_F(MultilingualVariantDownload, AVocabularyThatCannotBeMovedAsideFailsWithoutDownloading) {
    cacheCorruptVariant();
    // Root may rename anything: the call runs in a child as nobody, who may
    // pass through every folder up to the variant but not write in it.
    lorvane::testing::letOthersReach(variantFolder());
    // Read-only files inside a read-only but reachable folder stop the rename that would set the
    // corrupt vocabulary aside.
    for (const char* file : {"metadata.json", "tokenizer.json"})
        fs::permissions(variantFolder() / file, fs::perms(0444), fs::perm_options::add);
    fs::permissions(variantFolder(), fs::perms(0555));
    // The child exits 0 only for a filesystem_error. It exits 1 if the call returned normally and
    // 2 for any other exception; 120 comes from the helper when switching to nobody fails.
    const int status = lorvane::testing::exitStatusAsNobody([&] {
        try {
            Manager::downloadVariant("fr", 1120, models.path());
        } catch (const fs::filesystem_error&) {
            return 0;
        } catch (...) {
            return 2;
        }
        return 1;
    });
    // Write access is restored before the checks so the temporary folder can still be removed if
    // an expectation fails.
    fs::permissions(variantFolder(), fs::perms(0755));
    EXPECT_EQ(status, 0) << "1: no error, 2: another error, 120: could not become nobody";
    // The failure comes before any request reaches the hub, and the corrupt vocabulary stays as it
    // was.
    EXPECT_TRUE(requestedPaths().empty());
    EXPECT_EQ(readFile(variantFolder() / "tokenizer.json"), corruptVocabulary);
}

TEST_F(MultilingualVariantDownload, FailuresPassOnAndTheChainPreloads) {
    DownloadUtils::enforceOffline = true;
    // Offline mode reaches the caller as an OfflineError of kind networkDisabled; it is not
    // swallowed the way a failed repair is.
    const auto offline = thrownBy<OfflineError>([&] { Manager::downloadVariant("fr", 1120, models.path()); });
    EXPECT_EQ(offline.kind(), OfflineError::Kind::networkDisabled);
    DownloadUtils::enforceOffline = false;

    // downloadAndPreloadShared downloads and then loads. For the Complete fixture it yields a
    // fused argmax model and a blank index of 40.
    const auto shared = Manager::downloadAndPreloadShared("de", 1120, models.path());
    EXPECT_NE(shared.decoderJointArgmax, nullptr);
    EXPECT_EQ(shared.config.blankIdx, 40);

    // The 560 ms variant ships no decode path: the preload's error, the files kept.
    const fs::path refused = models.path() / "nemotron-multilingual" / "latin" / "560ms";
    EXPECT_EQ(thrownBy<ASRError>([&] { Manager::downloadAndPreloadShared("es", 560, models.path()); }).what(),
              "ASR processing failed: No decode path in " + refused.string() +
                  ": provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + joint.mlmodelc.");
    // The decode-path error arrives wrapped with the 'ASR processing failed: ' prefix, and the
    // downloaded bundles are not deleted afterwards.
    EXPECT_TRUE(fs::exists(refused / "decoder.mlmodelc" / "model.onnx"));
}

TEST_F(MultilingualVariantDownload, ADownloadCutOffInsideTheLastBundleHealsOnTheNextLoad) {
    // The download is cut off inside the preprocessor bundle's model file. The lambda is the load
    // that has to succeed on the next attempt.
    expectHealsAfterCutOff(repository, "latin/1120ms/preprocessor.mlmodelc/model.onnx",
                           [&] { Manager::downloadAndPreloadShared("fr", 1120, models.path()); });
}

}  // namespace
