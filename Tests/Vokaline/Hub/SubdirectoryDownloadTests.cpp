#include "HubTestSupport.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Vokaline/Hub/Catalogue/Repo.h"

#include <chrono>
#include <thread>

using namespace vokaline;
using lorvane::testing::HubTest;
using lorvane::testing::ModelHub;
using lorvane::testing::thrownBy;
namespace fs = std::filesystem;

namespace {

class SubdirectoryDownload : public HubTest {
protected:
    std::string repository = repo::remotePath(Repo::kokoro);
    std::vector<std::string> countLines() {
        std::vector<std::string> lines;
        for (const auto& line : hubLog()) {
            if (line.starts_with("Downloaded ") && line.ends_with(" voices files")) lines.push_back(line);
        }
        return lines;
    }
};

}  // namespace

TEST_F(SubdirectoryDownload, CopiesTheFolderUnderItsRepositoryPath) {
    for (int index = 1; index <= 7; ++index) {
        hub.addFile(repository, "voices/v" + std::to_string(index) + ".bin", "voice " + std::to_string(index));
    }
    hub.addFile(repository, "voices/skipped/huge.bin", "never listed");
    hub.addFile(repository, "other/x.bin", "elsewhere");
    auto skipped = [](const std::string& path) { return path == "voices/skipped"; };
    DownloadUtils::downloadSubdirectory(Repo::kokoro, "voices", models.path(), recordProgress(), skipped);

    EXPECT_EQ(lorvane::testing::readFile(models.path() / "voices/v7.bin"), "voice 7");
    EXPECT_FALSE(fs::exists(models.path() / "voices/skipped"));
    EXPECT_EQ(hub.requestCount(ModelHub::listingPath(repository, "voices/skipped")), 0u);
    EXPECT_EQ(countLines(), (std::vector<std::string>{"Downloaded 5/7 voices files", "Downloaded 7/7 voices files"}));
    EXPECT_TRUE(logged("Found 7 files in voices"));
    EXPECT_TRUE(logged("Downloaded voices from " + repo::folderName(Repo::kokoro)));
    auto reports = progress();
    ASSERT_EQ(reports.size(), 9u);
    EXPECT_EQ(reports[0], (DownloadProgress{0.0, DownloadPhase::listing()}));
    EXPECT_EQ(reports[1], (DownloadProgress{0.0, DownloadPhase::downloading(0, 7)}));
    EXPECT_EQ(reports[2], (DownloadProgress{1.0 / 7, DownloadPhase::downloading(1, 7)}));
    EXPECT_EQ(reports[8], (DownloadProgress{1.0, DownloadPhase::downloading(7, 7)}));

    // Present files report progress but no count line and no request.
    log->clear();
    hub.clearRequests();
    DownloadUtils::downloadSubdirectory(Repo::kokoro, "voices", models.path(), recordProgress(), skipped);
    EXPECT_TRUE(countLines().empty());
    for (const auto& path : requestedPaths()) EXPECT_EQ(path.find("/resolve/"), std::string::npos) << path;
}

TEST_F(SubdirectoryDownload, EmptyFolderOfflineAndRateLimits) {
    hub.addFolder(repository, "empty");
    DownloadUtils::downloadSubdirectory(Repo::kokoro, "empty", models.path(), recordProgress());
    EXPECT_EQ(progress().back(), (DownloadProgress{1.0, DownloadPhase::downloading(0, 0)}));
    EXPECT_TRUE(logged("Found 0 files in empty"));
    EXPECT_TRUE(logged("Downloaded empty from " + repo::folderName(Repo::kokoro)));
    EXPECT_EQ(filesBelow(models.path()), 0u);

    hub.addFile(repository, "voices/a.bin", "a");
    hub.failWithStatuses(ModelHub::filePath(repository, "voices/a.bin"), {503});
    auto limited = thrownBy<HuggingFaceDownloadError>(
        [&] { DownloadUtils::downloadSubdirectory(Repo::kokoro, "voices", models.path()); });
    EXPECT_STREQ(limited.what(), "Hugging Face rate limit encountered: Rate limited while downloading voices/a.bin");
    EXPECT_EQ(hub.requestCount(ModelHub::filePath(repository, "voices/a.bin")), 1u) << "no retry";
    EXPECT_TRUE(delays.empty());

    hub.failWithStatuses(ModelHub::listingPath(repository, "voices"), {429});
    auto listing = thrownBy<HuggingFaceDownloadError>(
        [&] { DownloadUtils::downloadSubdirectory(Repo::kokoro, "voices", models.path()); });
    EXPECT_STREQ(listing.what(), "Hugging Face rate limit encountered: Rate limited while listing files in voices");

    hub.clearRequests();
    DownloadUtils::enforceOffline = true;
    auto offline =
        thrownBy<OfflineError>([&] { DownloadUtils::downloadSubdirectory(Repo::kokoroAne, "voices", models.path()); });
    EXPECT_EQ(offline.what(),
              "Vokaline offline mode: downloadSubdirectory(" + repo::folderName(Repo::kokoroAne) + "/voices) blocked");
    auto fetch = thrownBy<OfflineError>([&] { DownloadUtils::fetchHuggingFaceFile("http://x/y", "lexicon", 1, 1); });
    EXPECT_STREQ(fetch.what(), "Vokaline offline mode: fetchHuggingFaceFile(lexicon) blocked");
    auto direct = thrownBy<OfflineError>([&] { DownloadUtils::fetchWithAuth(hub.baseURL() + "/a"); });
    EXPECT_STREQ(direct.what(), ("Vokaline offline mode: fetchWithAuth(" + hub.baseURL() + "/a) blocked").c_str());
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(SubdirectoryDownload, SingleFileFetchRetriesEveryFailure) {
    const std::string path = ModelHub::filePath(repository, "lexicon.json");
    hub.failWithStatuses(path, {404, 404, 404});
    auto error = thrownBy<HuggingFaceDownloadError>(
        [&] { DownloadUtils::fetchHuggingFaceFile(hub.baseURL() + path, "lexicon", 3, 1.0); });
    EXPECT_EQ(error.kind(), HuggingFaceDownloadError::Kind::invalidResponse);
    EXPECT_EQ(hub.requestCount(path), 3u);
    EXPECT_EQ(delays, (std::vector<double>{1, 2}));
    EXPECT_TRUE(
        logged("Download attempt 1 for lexicon failed: Received an invalid response from Hugging Face.. "
               "Retrying in 1.0s."));
    EXPECT_TRUE(
        logged("Download attempt 2 for lexicon failed: Received an invalid response from Hugging Face.. "
               "Retrying in 2.0s."));

    hub.addFile(repository, "lexicon.json", "{\"a\":1}");
    hub.failWithStatuses(path, {429});
    EXPECT_EQ(DownloadUtils::fetchHuggingFaceFile(hub.baseURL() + path, "lexicon", 2, 0.5), "{\"a\":1}");
    EXPECT_TRUE(
        logged("Download attempt 1 for lexicon failed: Hugging Face rate limit encountered: HTTP 429. "
               "Retrying in 0.5s."));
}

TEST_F(SubdirectoryDownload, RealWaitsAndAStopDuringTheWait) {
    DownloadUtils::setBackoffSleep(nullptr);
    const std::string path = ModelHub::filePath(repository, "lexicon.json");
    hub.addFile(repository, "lexicon.json", "ok");
    hub.failWithStatuses(path, {500});
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(DownloadUtils::fetchHuggingFaceFile(hub.baseURL() + path, "lexicon", 2, 0.2), "ok");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));

    // A stop ends a long back-off at once with the cancellation error.
    hub.failWithStatuses(path, {500});
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.request_stop();
    });
    started = std::chrono::steady_clock::now();
    EXPECT_THROW(DownloadUtils::fetchHuggingFaceFile(hub.baseURL() + path, "lexicon", 2, 60, stop.get_token()),
                 platform::CancellationError);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}
