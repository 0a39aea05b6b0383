/*
 * Tests ListedRepository against the test hub: a repository named with an explicit list of files
 * is downloaded into a folder, each file is checked against the hub's listing (its size, plus a
 * SHA-256 for a large file or a git blob id for a small one), and the listing is kept so later
 * checks and downloads need no request. The fixture fills the hub in SetUp, and each test builds a
 * fresh ListedRepository through repository() and then counts the requests the hub saw. The cases
 * cover reuse of a verified folder, damaged files, resumed transfers, listings that lie, folders
 * filled by hand and refused paths.
 */
#include "HubTestSupport.h"
#include "Vokaline/Hub/ListedRepository/ListedFileError.h"
#include "Vokaline/Hub/ListedRepository/ListedRepository.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

using namespace vokaline;
using lorvane::testing::HubTest;
using lorvane::testing::ModelHub;
using lorvane::testing::readFile;
using lorvane::testing::thrownBy;
using lorvane::testing::writeFile;
namespace fs = std::filesystem;

namespace {

const std::string repositoryId = "someone/listed-model";

// A repository of three files: a large one listed with its SHA-256, a small
// one listed by its git blob id, and one in a subfolder.
class ListedRepositoryTest : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        // 300,000 bytes from a fixed arithmetic pattern: enough for a cut at 100,000 and a partial
        // file of 250,000, and varied enough that flipping one byte changes the digest.
        for (unsigned i = 0; i < 300'000; ++i) weights.push_back(static_cast<char>((i * 7919u) >> 3));
        hub.addFile(repositoryId, "weights.onnx", weights);
        // Only this file is stored as a large file, so the kept listing gives it a 64-character
        // SHA-256, while vocab.txt is known only by its 40-character git blob id.
        hub.storeAsLargeFile(repositoryId, "weights.onnx");
        hub.addFile(repositoryId, "vocab.txt", "a 0\nb 1\n<blk> 2\n");
        hub.addFile(repositoryId, "onnx/extra.json", "{\"k\": 1}");
        // On the hub but not in the list, so a correct download must leave it out.
        hub.addFile(repositoryId, "README.md", "not wanted");
    }

    ListedRepository repository() {
        // The tests index kept->files in this order: [0] is the weights file and [1] is the
        // vocabulary file.
        return ListedRepository(repositoryId, {"weights.onnx", "vocab.txt", "onnx/extra.json"}, folder());
    }
    fs::path folder() const { return models.path() / "listed"; }
    std::size_t fileRequests(const std::string& path) const {
        return hub.requestCount(ModelHub::filePath(repositoryId, path));
    }
    std::size_t listingRequests() const { return hub.requestCount(ModelHub::listingPath(repositoryId)); }

    std::string weights;
};

TEST_F(ListedRepositoryTest, FetchesChecksAndKeepsTheListingThenServesTheCacheWithoutARequest) {
    auto listed = repository();
    listed.download(false, recordProgress());

    EXPECT_EQ(readFile(folder() / "weights.onnx"), weights);
    EXPECT_EQ(readFile(folder() / "onnx/extra.json"), "{\"k\": 1}");
    EXPECT_FALSE(fs::exists(folder() / "README.md"));
    // The file in the subfolder needs a listing of "onnx" of its own, and that listing is
    // requested exactly once.
    EXPECT_EQ(hub.requestCount(ModelHub::listingPath(repositoryId, "onnx")), 1u);
    const auto kept = listed.keptListing();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->files.size(), 3u);
    EXPECT_EQ(kept->files[0].size, static_cast<std::int64_t>(weights.size()));
    EXPECT_EQ(kept->files[0].sha256.size(), 64u);
    EXPECT_EQ(kept->files[1].gitBlobId.size(), 40u);
    // 300,000 weight bytes, plus 16 for "a 0\nb 1\n<blk> 2\n" (4 + 4 + 8 bytes), plus 8 for {"k":
    // 1}.
    EXPECT_EQ(kept->totalBytes(), static_cast<std::int64_t>(weights.size() + 16 + 8));
    const auto reports = progress();
    ASSERT_FALSE(reports.empty());
    // The download's last report stops at 0.5 rather than 1.0, after 3 of 3 files.
    EXPECT_DOUBLE_EQ(reports.back().fractionCompleted, 0.5);
    EXPECT_EQ(reports.back().phase, DownloadPhase::downloading(3, 3));

    hub.clearRequests();
    std::vector<std::pair<int, int>> checks;
    // The callback receives (done, total) once for each listed file, in list order.
    EXPECT_EQ(listed.verify([&](int done, int total) { checks.emplace_back(done, total); }),
              ListedRepository::FolderState::verified);
    EXPECT_EQ(checks, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
    // A new ListedRepository on the same folder still sends no request, so what it reuses comes
    // from the folder and not from the first object.
    repository().download(false);
    EXPECT_TRUE(hub.requests().empty());
    // Nothing is left behind in the TMPDIR folder that the fixture redirected.
    EXPECT_EQ(filesBelow(temporary.path()), 0u);
}

// A file changed in place after it was verified is caught on the next check,
// whatever the record of earlier checks says; the download then fetches that
// file alone again.
TEST_F(ListedRepositoryTest, ADamagedFileIsRefusedAndFetchedAgainAlone) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        ListedFileError::Kind kind;
    };
    // Each damage is made after a verify has passed, so the recorded earlier check must not hide
    // it.
    const Case cases[] = {
        {"truncated", [](const fs::path& file) { fs::resize_file(file, 1000); }, ListedFileError::Kind::sizeMismatch},
        {"one byte changed",
         [](const fs::path& file) {
             std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
             // In a file stream the read and write positions are one, so peek reads byte 12345 and
             // put overwrites that same byte with it XOR 0x5a. The size stays the same, so only
             // the digest can catch the change.
             stream.seekp(12345);
             stream.put('\x5a' ^ static_cast<char>(stream.peek()));
         },
         ListedFileError::Kind::digestMismatch},
        {"a folder in its place",
         [](const fs::path& file) {
             fs::remove(file);
             fs::create_directory(file);
         },
         ListedFileError::Kind::notRegularFile},
        {"a named pipe in its place",
         [](const fs::path& file) {
             fs::remove(file);
             // A failing ASSERT here only returns from the lambda, not from the test.
             ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
         },
         ListedFileError::Kind::notRegularFile},
        {"gone", [](const fs::path& file) { fs::remove(file); }, ListedFileError::Kind::missingFile},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto listed = repository();
        listed.download(false);
        ASSERT_EQ(listed.verify(), ListedRepository::FolderState::verified);
        test.damage(folder() / "weights.onnx");

        const auto error = thrownBy<ListedFileError>([&] { listed.verify(); });
        EXPECT_EQ(error.kind(), test.kind);
        EXPECT_EQ(error.path(), "weights.onnx");

        hub.clearRequests();
        // Asked to mend, the download fetches only the damaged file; vocab.txt must see no
        // request.
        listed.download(true);
        EXPECT_EQ(fileRequests("weights.onnx"), 1u);
        EXPECT_EQ(fileRequests("vocab.txt"), 0u);
        EXPECT_EQ(readFile(folder() / "weights.onnx"), weights);
        EXPECT_EQ(listed.verify(), ListedRepository::FolderState::verified);
        // Each case starts from an empty folder.
        fs::remove_all(folder());
    }
}

TEST_F(ListedRepositoryTest, ACutTransferAndAnEarlierRunsPartialFileAreResumedWithARange) {
    // The first reply for the weights file breaks off after 100,000 bytes. The retry must ask only
    // for the remainder, and its back-off wait is recorded in delays instead of slept.
    hub.replyOnce(ModelHub::filePath(repositoryId, "weights.onnx"), ModelHub::Reply::cutOff(weights, 100'000));
    repository().download(false);
    EXPECT_EQ(readFile(folder() / "weights.onnx"), weights);
    const auto requests = hub.requests();
    std::vector<std::string> ranges;
    for (const auto& request : requests)
        if (request.path == ModelHub::filePath(repositoryId, "weights.onnx"))
            ranges.push_back(request.header("Range").value_or("none"));
    EXPECT_EQ(ranges, (std::vector<std::string>{"none", "bytes=100000-"}));
    EXPECT_EQ(delays.size(), 1u);

    // A partial file an interrupted run left behind is continued.
    fs::remove_all(folder());
    fs::create_directories(folder());
    // Left under the name the download uses for an unfinished file, 250,000 true bytes, so the
    // continuation must ask for bytes=250000- and then remove the partial file.
    writeFile(folder() / "weights.onnx.partial", weights.substr(0, 250'000));
    hub.clearRequests();
    repository().download(false);
    EXPECT_EQ(readFile(folder() / "weights.onnx"), weights);
    // The request at index 2 is the fetch of the weights file, and it carries the Range.
    EXPECT_EQ(hub.requests()[2].header("Range").value_or("none"), "bytes=250000-");
    EXPECT_FALSE(fs::exists(folder() / "weights.onnx.partial"));
}

// Bytes that do not match the listing are never put in place. A partial file
// of other bytes, or one listing that lies, is mended by one fresh listing and
// fetch; a listing that lies again is refused, leaving nothing in place.
TEST_F(ListedRepositoryTest, BytesThatDoNotMatchTheListingAreRefused) {
    const std::string listingPath = ModelHub::listingPath(repositoryId);
    // Fetched straight from the hub. This adds a request, which the clearRequests call in each
    // case then drops.
    const std::string truth = DownloadUtils::fetchWithAuth(hub.baseURL() + listingPath).body;
    // Serves `times` listings with one entry edited, then the true one.
    const auto lie = [&](const std::string& path, int times, const std::function<void(nlohmann::json&)>& edit) {
        nlohmann::json listing = nlohmann::json::parse(truth);
        for (auto& entry : listing)
            if (entry["path"] == path) edit(entry);
        for (int i = 0; i < times; ++i)
            hub.replyOnce(listingPath, ModelHub::Reply::answer(200, listing.dump(), "application/json"));
    };
    const auto size = [](std::int64_t bytes) {
        return [bytes](nlohmann::json& entry) {
            entry["size"] = bytes;
            // The lfs size is edited too, so that the two sizes in the entry agree.
            if (entry.contains("lfs")) entry["lfs"]["size"] = bytes;
        };
    };
    const auto sha256 = [](nlohmann::json& entry) { entry["lfs"]["oid"] = std::string(64, 'a'); };
    const auto blobId = [](nlohmann::json& entry) { entry["oid"] = std::string(40, 'b'); };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::optional<ListedFileError::Kind> refusal;  // none: mended
        std::string text;
    };
    const Case cases[] = {
        {"a stale partial file",
         [&] {
             fs::create_directories(folder());
             // 200,000 bytes of 'x': continuing from them would give bytes that are wrong, so the
             // file must be fetched afresh.
             writeFile(folder() / "weights.onnx.partial", std::string(200'000, 'x'));
         },
         std::nullopt, ""},
        {"a listed size too large, once", [&] { lie("weights.onnx", 1, size(300'010)); }, std::nullopt, ""},
        {"another digest, once", [&] { lie("weights.onnx", 1, sha256); }, std::nullopt, ""},
        {"a listed size too large", [&] { lie("weights.onnx", 2, size(300'010)); }, ListedFileError::Kind::sizeMismatch,
         "Model integrity check failed for weights.onnx: expected 300010 bytes, got 300000"},
        {"a listed size too small", [&] { lie("weights.onnx", 2, size(4096)); }, ListedFileError::Kind::sizeMismatch,
         "Model integrity check failed for weights.onnx: expected 4096 bytes, got more"},
        {"another digest", [&] { lie("weights.onnx", 2, sha256); }, ListedFileError::Kind::digestMismatch,
         "Model integrity check failed for weights.onnx: expected " + std::string(64, 'a') + ", got "},
        {"another git blob id", [&] { lie("vocab.txt", 2, blobId); }, ListedFileError::Kind::digestMismatch,
         "Model integrity check failed for vocab.txt: expected " + std::string(40, 'b') + ", got "},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        hub.clearRequests();
        test.arrange();
        auto listed = repository();
        if (!test.refusal) {
            listed.download(false);
            EXPECT_EQ(readFile(folder() / "weights.onnx"), weights);
            EXPECT_EQ(listed.verify(), ListedRepository::FolderState::verified);
        } else {
            const auto error = thrownBy<ListedFileError>([&] { listed.download(false); });
            EXPECT_EQ(error.kind(), *test.refusal);
            // Only the start of the message is compared; in the digest cases the real digest
            // follows "got ".
            EXPECT_TRUE(std::string(error.what()).starts_with(test.text)) << error.what();
            EXPECT_FALSE(fs::exists(folder() / error.path()));
            EXPECT_FALSE(fs::exists(folder() / (error.path() + ".partial")));
            // The first listing and one fresh listing, with no third attempt.
            EXPECT_EQ(listingRequests(), 2u);
        }
        fs::remove_all(folder());
    }
}

TEST_F(ListedRepositoryTest, AFolderFilledByHandIsUsedUnverifiedAndSaidSo) {
    writeFile(folder() / "weights.onnx", "whatever the user put there");
    writeFile(folder() / "vocab.txt", "a 0\n");
    auto listed = repository();
    // onnx/extra.json is still missing, so the check fails before the folder is complete.
    EXPECT_THROW(listed.verify(), ListedFileError);  // one file is not there yet
    writeFile(folder() / "onnx/extra.json", "{}");

    // Every listed file is present and there is no listing, so nothing is requested and the folder
    // is used as it is.
    listed.download(false);
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(listed.verify(), ListedRepository::FolderState::placedByHand);
    EXPECT_TRUE(logged("The files in " + folder().string() + " were placed by hand: with no listing from " +
                       repositoryId + " they are not verified"));
    EXPECT_EQ(readFile(folder() / "weights.onnx"), "whatever the user put there");

    // Asked to mend it, the listing is fetched and what differs is replaced.
    listed.download(true);
    EXPECT_EQ(readFile(folder() / "weights.onnx"), weights);
    EXPECT_EQ(fileRequests("onnx/extra.json"), 1u);
    EXPECT_EQ(listed.verify(), ListedRepository::FolderState::verified);
}

TEST_F(ListedRepositoryTest, AFileTheListingLacksOrAHostilePathIsRefused) {
    // decoder.onnx is absent from the hub's listing, which is reported as modelNotFound.
    auto missing = ListedRepository(repositoryId, {"weights.onnx", "decoder.onnx"}, folder());
    EXPECT_EQ(thrownBy<HuggingFaceDownloadError>([&] { missing.download(false); }).kind(),
              HuggingFaceDownloadError::Kind::modelNotFound);
    // Each path is refused at construction: one climbing out of the folder, an absolute one, one
    // with an empty segment, an empty one, and .hub-listing.json.
    for (const char* path : {"../escape.onnx", "/etc/passwd", "a//b", "", ".hub-listing.json"})
        EXPECT_THROW(ListedRepository(repositoryId, {path}, folder()), std::invalid_argument) << path;
    // For the rest of the test no downloads are allowed, and the folder is still empty, so the
    // download has to fail.
    lorvane::testing::OfflineSwitch offline;
    EXPECT_THROW(repository().download(false), OfflineError);
}

}  // namespace
