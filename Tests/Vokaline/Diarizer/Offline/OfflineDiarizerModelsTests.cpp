/*
 * Tests how OfflineDiarizerModels loads its four models and the PLDA psi vector. Loading may come
 * from a cached folder or the package default folder, or by download into an empty folder. A
 * failed load leads to one delete-and-redownload, and in offline mode to no download at all. The
 * fixture copies a fixture repository into the models folder or serves it from the fake hub. File
 * helpers build plda-parameters.json from raw float bytes to check where psi is searched for and
 * how its Base64 text is decoded.
 */
#include "Platform/Base64.h"
#include "Platform/Files/FileContents.h"
#include "Platform/JSON/DecodingError.h"
#include "TestPaths.h"
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizerModels.h"
#include "Vokaline/Diarizer/Offline/OfflineDiarizerFixtures.h"
#include "Vokaline/Hub/Catalogue/Repo.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/Hub/HubTestSupport.h"
#include "Vokaline/Support/FixtureFolders.h"

#include <cstring>
#include <fstream>

using namespace vokaline;
using lorvane::testing::HubTest;
using lorvane::testing::ModelHub;
using lorvane::testing::thrownBy;
namespace fs = std::filesystem;
using lorvane::testing::diarizerFixtures;
using lorvane::testing::fixturePsi;

namespace {

// Creates missing parent folders first, so candidate paths in subfolders can be written.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// Wraps a Base64 string in the tensors.psi.data_base64 layout that the loader reads.
std::string psiJson(const std::string& base64) {
    return R"({"tensors": {"psi": {"data_base64": ")" + base64 + R"("}}})";
}

// The floats' raw bytes in memory order, 4 per value: {1, 0.5f} gives 8 bytes.
std::string floatBytes(const std::vector<float>& values) {
    std::string bytes(values.size() * 4, '\0');
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

class OfflineDiarizerModelsLoading : public HubTest {
protected:
    std::string repository = repo::remotePath(Repo::diarizer);
    fs::path repositoryFolder() const { return models.path() / "speaker-diarization"; }

    void cache(const std::string& source = "speaker-diarization") {
        fs::copy(diarizerFixtures / source, repositoryFolder(), fs::copy_options::recursive);
    }
    void serve(const std::string& source = "speaker-diarization") {
        hub.addFolderFromDisk(repository, "", diarizerFixtures / source);
    }
    std::vector<std::string> lines(const std::string& category) { return log->messages(category); }
    // Searches every log category, unlike lines, which reads only one.
    size_t countStartingWith(const std::string& prefix) {
        size_t count = 0;
        for (const auto& entry : log->entries()) count += entry.message.starts_with(prefix) ? 1 : 0;
        return count;
    }
};

}  // namespace

TEST_F(OfflineDiarizerModelsLoading, LoadsTheCachedRepositoryWithFixedComputeUnits) {
    cache();
    coreml::MLModelConfiguration cpuOnly;
    // Only FBank follows the requested compute units; segmentation, embedding and PLDA stay on
    // .all, as the checks and the ready line show.
    cpuOnly.computeUnits = coreml::MLComputeUnits::cpuOnly;
    const OfflineDiarizerModels loaded = OfflineDiarizerModels::load(models.path(), cpuOnly);
    ASSERT_TRUE(loaded.segmentationModel && loaded.fbankModel && loaded.embeddingModel && loaded.pldaRhoModel);
    EXPECT_EQ(loaded.pldaPsi, fixturePsi());
    EXPECT_GT(loaded.compilationDuration, 0);
    EXPECT_EQ(loaded.segmentationModel->configuration().computeUnits, coreml::MLComputeUnits::all);
    EXPECT_EQ(loaded.embeddingModel->configuration().computeUnits, coreml::MLComputeUnits::all);
    EXPECT_EQ(loaded.pldaRhoModel->configuration().computeUnits, coreml::MLComputeUnits::all);
    EXPECT_EQ(loaded.fbankModel->configuration().computeUnits, coreml::MLComputeUnits::cpuOnly);

    const auto info = lines("OfflineDiarizerModels");
    // Exactly two lines, start and ready, with no failure or download between them.
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(info[0], "Loading offline diarization models from " + models.path().string());
    EXPECT_TRUE(info[1].starts_with("Offline diarization models ready (compile: ")) << info[1];
    EXPECT_TRUE(info[1].ends_with("s, computeUnits: segmentation/embedding/plda=.all, fbank=.cpuOnly)")) << info[1];
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(OfflineDiarizerModelsLoading, WithoutAFolderUsesThePackagesModelsFolder) {
    // load() with no folder uses this shared folder outside the test's temporary area, so the copy
    // is removed at the end.
    const fs::path folder = MLModelConfigurationUtils::defaultModelsDirectory();
    EXPECT_EQ(OfflineDiarizerModels::defaultModelsDirectory(), folder);
    fs::create_directories(folder);
    fs::copy(diarizerFixtures / "speaker-diarization", folder / "speaker-diarization", fs::copy_options::recursive);
    const OfflineDiarizerModels loaded = OfflineDiarizerModels::load();
    EXPECT_EQ(loaded.pldaPsi.size(), 128u);
    EXPECT_TRUE(hub.requests().empty());
    fs::remove_all(folder / "speaker-diarization");
}

TEST_F(OfflineDiarizerModelsLoading, DownloadsIntoAnEmptyFolderAndRepairsADamagedCacheOnce) {
    serve();
    // Empty cache: every file comes from the hub and is stored under speaker-diarization.
    const OfflineDiarizerModels downloaded = OfflineDiarizerModels::load(models.path());
    EXPECT_EQ(downloaded.pldaPsi, fixturePsi());
    for (const char* file : {"Segmentation.mlmodelc/model.onnx", "FBank.mlmodelc/model.onnx",
                             "Embedding.mlmodelc/model.onnx", "PldaRho.mlmodelc/model.onnx", "plda-parameters.json"})
        EXPECT_TRUE(fs::exists(repositoryFolder() / file)) << file;

    fs::remove_all(repositoryFolder());
    // The first load of the damaged cache fails, the folder is deleted, and the still-served good
    // repository replaces it.
    cache("speaker-diarization-corrupt");
    log->clear();
    const OfflineDiarizerModels repaired = OfflineDiarizerModels::load(models.path());
    EXPECT_TRUE(repaired.embeddingModel);
    const auto messages = lines("OfflineDiarizerModels");
    const auto first = std::find_if(messages.begin(), messages.end(),
                                    [](const std::string& line) { return line.starts_with("First load failed: "); });
    ASSERT_NE(first, messages.end());
    // Both following lines must exist before they are read.
    ASSERT_LT(first + 2, messages.end());
    EXPECT_EQ(*(first + 1), "Deleting cache and re-downloading\u2026");
    EXPECT_EQ(*(first + 2), "Successfully deleted corrupted cache at " + repositoryFolder().string());
}

TEST_F(OfflineDiarizerModelsLoading, OfflineOrStillDamagedTheErrorPassesOn) {
    cache("speaker-diarization-corrupt");
    // Offline, the load error passes on and is logged once; the damaged cache stays on disk and
    // the hub gets no request.
    DownloadUtils::enforceOffline = true;
    EXPECT_THROW(OfflineDiarizerModels::load(models.path()), coreml::MLModelError);
    EXPECT_EQ(countStartingWith("Offline mode: load failed and re-download blocked. "), 1u);
    EXPECT_TRUE(fs::exists(repositoryFolder() / "Embedding.mlmodelc/model.onnx"));
    EXPECT_TRUE(hub.requests().empty());

    DownloadUtils::enforceOffline = false;
    // Online, but the hub holds the same damaged repository. After one re-download the second
    // failure is thrown, and the listing is fetched only once.
    serve("speaker-diarization-corrupt");
    EXPECT_THROW(OfflineDiarizerModels::load(models.path()), coreml::MLModelError);
    EXPECT_EQ(countStartingWith("First load failed: "), 1u);
    EXPECT_EQ(hub.requestCount(ModelHub::listingPath(repository)), 1u) << "no third attempt";
}

TEST_F(OfflineDiarizerModelsLoading, PsiIsReadFromTheFirstCandidate) {
    const fs::path folder = models.path();
    // With no file in any candidate place, the error names the folder.
    EXPECT_EQ(thrownBy<OfflineDiarizationError>([&] { OfflineDiarizerModels::loadPLDAPsi(folder); }).what(),
              "Processing failed: PLDA parameters file not found in " + folder.string());

    // Each later write goes to a place searched earlier: the folder itself, then
    // speaker-diarization, then speaker-diarization-offline. So each result is the newest file's
    // value.
    write(folder / "speaker-diarization-offline" / "plda-parameters.json",
          psiJson(platform::base64::encode(floatBytes({4}))));
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(folder), (std::vector<double>{4}));
    write(folder / "speaker-diarization" / "plda-parameters.json", psiJson(platform::base64::encode(floatBytes({2}))));
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(folder), (std::vector<double>{2}));
    write(folder / "plda-parameters.json", psiJson(platform::base64::encode(floatBytes({1, 0.5f}))));
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(folder), (std::vector<double>{1, 0.5}));
}

TEST_F(OfflineDiarizerModelsLoading, PsiContentsAreCheckedWithTypedErrors) {
    const fs::path folder = models.path();
    const fs::path file = folder / "plda-parameters.json";
    std::vector<float> values(128);
    // 128 values 0.25, 0.5, …, 32, plus 2 stray bytes for 514 in all; the 2 bytes past the last
    // full float are dropped.
    for (size_t i = 0; i < values.size(); ++i) values[i] = 0.25f * static_cast<float>(i + 1);
    const std::string bytes514 = floatBytes(values) + "\x01\x02";
    std::string spaced = platform::base64::encode(bytes514);
    spaced.insert(20, "\\n  ");  // an escaped line break in the JSON text
    // Spaces and an escaped line break inside the Base64 text are skipped when decoding.
    spaced.insert(7, " ");

    write(file, psiJson(spaced));
    const auto psi = OfflineDiarizerModels::loadPLDAPsi(folder);
    ASSERT_EQ(psi.size(), 128u);
    // 0.25 × 128 = 32.
    EXPECT_EQ(psi.back(), 32.0);

    const std::string decodeFailure = "Processing failed: Failed to decode PLDA psi parameters";
    const std::string empty = "Processing failed: PLDA psi tensor is empty";
    // Fewer than four decoded bytes, none included, give an empty tensor. A missing or non-string
    // tensors.psi.data_base64, or invalid Base64, fails to decode.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {psiJson(""), empty},
        {psiJson(platform::base64::encode(std::string("\x01\x02\x03", 3))), empty},
        {R"({"tensors": {"psi": {"data_base64": 12}}})", decodeFailure},
        {R"({"tensors": {"other": {}}})", decodeFailure},
        {R"({"tensors": {"psi": "AAAA"}})", decodeFailure},
        {R"([{"tensors": {}}])", decodeFailure},
        {psiJson("AA*A-A"), empty},         // '*' and '-' are dropped: "AAAA" is three bytes
        {psiJson("AAAAA"), decodeFailure},  // five characters are not Base64
        {psiJson("AA=A"), decodeFailure},   // padding only at the end
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        write(file, cases[i].first);
        EXPECT_EQ(thrownBy<OfflineDiarizationError>([&] { OfflineDiarizerModels::loadPLDAPsi(folder); }).what(),
                  cases[i].second)
            << cases[i].first;
    }
    // Text that is not JSON fails in the JSON reader with a DecodingError, not an
    // OfflineDiarizationError.
    write(file, "{\"tensors\": ");
    EXPECT_THROW(OfflineDiarizerModels::loadPLDAPsi(folder), platform::DecodingError);
}
