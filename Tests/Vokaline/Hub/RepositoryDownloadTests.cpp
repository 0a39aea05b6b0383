#include "HubTestSupport.h"
#include "Platform/Http/DomainError.h"
#include "Platform/Http/URLError.h"
#include "Support/FreshProcess.h"
#include "Vokaline/Hub/Catalogue/Repo.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <set>

using namespace vokaline;
using lorvane::testing::HubTest;
using lorvane::testing::ModelHub;
using lorvane::testing::ScopedEnvironment;
using lorvane::testing::thrownBy;
namespace fs = std::filesystem;

namespace {

const std::string vadBundle(ModelNames::VAD::sileroVadFile);

class RepositoryDownload : public HubTest {
protected:
    std::string vadRepository = repo::remotePath(Repo::vad);
    fs::path vadFolder() const { return models.path() / repo::folderName(Repo::vad); }

    // The vad row with its one bundle.
    void serveVad() { hub.addFile(vadRepository, vadBundle + "/coremldata.bin", "LVMC"); }

    std::set<std::string> downloadedFiles() const {
        std::set<std::string> files;
        for (const auto& path : requestedPaths()) {
            const std::string marker = "/resolve/main/";
            if (auto at = path.find(marker); at != std::string::npos) files.insert(path.substr(at + marker.size()));
        }
        return files;
    }
};

}  // namespace

TEST_F(RepositoryDownload, SelectsBundleFilesAndRootMetadataWithoutSubfolder) {
    serveVad();
    hub.addFile(vadRepository, "Encoder.mlmodelc/coremldata.bin", "header");
    hub.addFile(vadRepository, "Encoder.mlmodelc/weights/weight.bin", "weights");
    hub.addFile(vadRepository, "config.json", "{}");
    hub.addFile(vadRepository, "notes.txt", "notes");
    hub.addFile(vadRepository, "README.md", "readme");
    hub.addFile(vadRepository, "other.bin", "other");
    hub.addFile(vadRepository, "Other.mlmodelc/coremldata.bin", "not wanted");
    hub.addFile(vadRepository, "empty.json", "");
    hub.addFile(vadRepository, "unsized.txt", "no size in the listing");
    hub.setListedSize(vadRepository, "unsized.txt", std::nullopt);

    DownloadUtils::downloadRepo(Repo::vad, models.path(), std::nullopt, {"Encoder.mlmodelc"});

    EXPECT_EQ(
        downloadedFiles(),
        (std::set<std::string>{vadBundle + "/coremldata.bin", "Encoder.mlmodelc/coremldata.bin",
                               "Encoder.mlmodelc/weights/weight.bin", "config.json", "notes.txt", "unsized.txt"}));
    EXPECT_EQ(lorvane::testing::readFile(vadFolder() / "Encoder.mlmodelc/weights/weight.bin"), "weights");
    EXPECT_EQ(lorvane::testing::readFile(vadFolder() / "unsized.txt"), "no size in the listing");
    EXPECT_TRUE(fs::exists(vadFolder() / "empty.json")) << "a zero-size file is made without a request";
    EXPECT_EQ(fs::file_size(vadFolder() / "empty.json"), 0u);
    EXPECT_FALSE(fs::exists(vadFolder() / "README.md"));
    EXPECT_FALSE(fs::exists(vadFolder() / "Other.mlmodelc"));
    EXPECT_EQ(hub.requestCount(ModelHub::listingPath(vadRepository, "Other.mlmodelc")), 0u);
    EXPECT_TRUE(logged("Downloading " + repo::folderName(Repo::vad) + " from HuggingFace..."));
    EXPECT_TRUE(logged("Found 7 files to download"));
    EXPECT_TRUE(logged("Downloaded all required models for " + repo::folderName(Repo::vad)));

    // A second run finds everything in place and fetches no file.
    hub.clearRequests();
    DownloadUtils::downloadRepo(Repo::vad, models.path(), std::nullopt, {"Encoder.mlmodelc"}, recordProgress());
    EXPECT_TRUE(downloadedFiles().empty());
    EXPECT_EQ(progress().size(), 1u) << "only the listing report; existing files report nothing";
    EXPECT_EQ(filesBelow(temporary.path()), 0u);
}

TEST_F(RepositoryDownload, SubfolderRulesAndRootFallback) {
    const std::string repository = repo::remotePath(Repo::kokoroAne);
    for (const auto& bundle : ModelNames::KokoroAne::requiredCoreMLModels()) {
        hub.addFile(repository, "ANE/" + bundle + "/coremldata.bin", "LVMC");
    }
    hub.addFile(repository, "ANE/KokoroAlbert.mlmodelc/readme.txt", "inside a wanted bundle");
    hub.addFile(repository, "ANE/af_heart.bin", "voice");
    hub.addFile(repository, "ANE/loose.bin", "loose");
    hub.addFile(repository, "ANE/spm.model", "model");
    hub.addFile(repository, "ANE/notes.txt", "not selected");
    hub.addFile(repository, "ANE-zh/other.bin", "other row");
    hub.addFile(repository, "vocab.json", "{}");
    hub.addFile(repository, "parakeet_vocab.json", std::string(123, 'v'));
    hub.addFile(repository, "unrelated.json", "{}");
    hub.addFile(repository, "Encoder.mlmodelc", "a root file with a bundle's name");

    auto error = thrownBy<HuggingFaceDownloadError>([&] {
        DownloadUtils::downloadRepo(Repo::kokoroAne, models.path(), std::nullopt,
                                    {"parakeet_vocab.json", "Encoder.mlmodelc"}, recordProgress());
    });
    EXPECT_EQ(error.kind(), HuggingFaceDownloadError::Kind::modelNotFound);
    EXPECT_STREQ(error.what(), "Model file not found: Encoder.mlmodelc");

    const fs::path folder = models.path() / repo::folderName(Repo::kokoroAne);
    std::set<std::string> expected = {"ANE/KokoroAlbert.mlmodelc/readme.txt",
                                      "ANE/af_heart.bin",
                                      "ANE/loose.bin",
                                      "ANE/spm.model",
                                      "vocab.json",
                                      "parakeet_vocab.json"};
    for (const auto& bundle : ModelNames::KokoroAne::requiredCoreMLModels()) {
        expected.insert("ANE/" + bundle + "/coremldata.bin");
    }
    EXPECT_EQ(downloadedFiles(), expected) << "everything else was fetched before the error";
    EXPECT_TRUE(fs::exists(folder / "KokoroTail.mlmodelc/coremldata.bin")) << "the subfolder is stripped locally";
    EXPECT_EQ(fs::file_size(folder / "parakeet_vocab.json"), 123u);
    EXPECT_EQ(hub.requestCount(ModelHub::listingPath(repository)), 1u) << "one root listing for the fallback";
    EXPECT_EQ(hub.requestCount(ModelHub::listingPath(repository, "ANE-zh")), 0u);
    for (const auto& report : progress()) EXPECT_LE(report.fractionCompleted, 0.5);
}

TEST_F(RepositoryDownload, RetriesOnlyRetryableFailuresWithDoublingWaits) {
    struct Case {
        const char* name;
        std::function<void(ModelHub&, const std::string&)> inject;
        std::vector<double> delays;
        std::optional<std::string> error;  // the final description, or success
    };
    const std::vector<Case> cases = {
        {"three 503 then 200",
         [](ModelHub& h, const std::string& p) {
             h.failWithStatuses(p, {503, 503, 503});
         },
         {1, 2, 4},
         std::nullopt},
        {"four 503",
         [](ModelHub& h, const std::string& p) {
             h.failWithStatuses(p, {503, 503, 503, 503});
         },
         {1, 2, 4},
         "Hugging Face rate limit encountered: Rate limited while downloading " + vadBundle + "/coremldata.bin"},
        {"500 then 200", [](ModelHub& h, const std::string& p) { h.failWithStatuses(p, {500}); }, {1}, std::nullopt},
        {"404",
         [](ModelHub& h, const std::string& p) { h.failWithStatuses(p, {404}); },
         {},
         "Failed to download " + vadBundle +
             "/coremldata.bin: The operation couldn\u2019t be completed. (HTTP error 404.)"},
        {"cut-off body then whole",
         [](ModelHub& h, const std::string& p) {
             h.replyOnce(p, ModelHub::Reply::cutOff(std::string(5000, 'x'), 100));
         },
         {1},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(vadFolder());
        delays.clear();
        log->clear();
        ModelHub caseHub;
        ModelRegistry::setBaseURL(caseHub.baseURL());
        caseHub.addFile(vadRepository, vadBundle + "/coremldata.bin", "LVMC");
        const std::string filePath = ModelHub::filePath(vadRepository, vadBundle + "/coremldata.bin");
        c.inject(caseHub, filePath);
        try {
            DownloadUtils::downloadRepo(Repo::vad, models.path());
            EXPECT_FALSE(c.error) << "expected failure";
            EXPECT_EQ(lorvane::testing::readFile(vadFolder() / vadBundle / "coremldata.bin"), "LVMC");
        } catch (const HuggingFaceDownloadError& error) {
            ASSERT_TRUE(c.error) << error.what();
            EXPECT_EQ(error.what(), *c.error);
            EXPECT_FALSE(fs::exists(vadFolder() / vadBundle / "coremldata.bin"));
        }
        EXPECT_EQ(delays, c.delays);
        EXPECT_EQ(caseHub.requestCount(filePath), c.delays.size() + 1);
        std::vector<std::string> warnings;
        for (const auto& entry : log->entries()) {
            if (entry.type == platform::SystemLogType::error && entry.message.starts_with("Download attempt")) {
                warnings.push_back(entry.message);
            }
        }
        ASSERT_EQ(warnings.size(), c.delays.size());
        if (!warnings.empty()) {
            EXPECT_TRUE(warnings[0].starts_with("Download attempt 1 for " + vadBundle + "/coremldata.bin failed: "));
            EXPECT_TRUE(warnings.back().ends_with(c.delays.size() == 3 ? ". Retrying in 4.0s." : ". Retrying in 1.0s."))
                << warnings.back();
        }
        EXPECT_EQ(filesBelow(temporary.path()), 0u) << "no temporary file outlives its attempt";
    }
    ModelRegistry::setBaseURL(hub.baseURL());
}

TEST_F(RepositoryDownload, ListingFailuresAreTypedAndNeverRetried) {
    struct Case {
        const char* name;
        ModelHub::Reply reply;
        HuggingFaceDownloadError::Kind kind;
        std::string description;
    };
    const std::string longPage = "  \n\t<html>" + std::string(300, 'p') + "</html>";
    const std::vector<Case> cases = {
        {"429", ModelHub::Reply::answer(429, "slow down"), HuggingFaceDownloadError::Kind::rateLimited,
         "Hugging Face rate limit encountered: Rate limited while listing files"},
        {"503", ModelHub::Reply::answer(503, "busy"), HuggingFaceDownloadError::Kind::rateLimited,
         "Hugging Face rate limit encountered: Rate limited while listing files"},
        {"html after blanks", ModelHub::Reply::answer(200, longPage, "text/html"),
         HuggingFaceDownloadError::Kind::htmlErrorResponse,
         "HuggingFace returned HTML instead of JSON for  (rate limit or server issue): " + longPage.substr(4, 100)},
        {"doctype anywhere", ModelHub::Reply::answer(200, "[] <!DocType HTML>", "text/html"),
         HuggingFaceDownloadError::Kind::htmlErrorResponse,
         "HuggingFace returned HTML instead of JSON for  (rate limit or server issue): [] <!DocType HTML>"},
        {"object", ModelHub::Reply::answer(200, R"({"error":"x"})", "application/json"),
         HuggingFaceDownloadError::Kind::invalidResponse, "Received an invalid response from Hugging Face."},
        {"array of strings", ModelHub::Reply::answer(200, R"(["a"])", "application/json"),
         HuggingFaceDownloadError::Kind::invalidResponse, "Received an invalid response from Hugging Face."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hub.replyOnce(ModelHub::listingPath(vadRepository), c.reply);
        hub.clearRequests();
        auto error = thrownBy<HuggingFaceDownloadError>([&] { DownloadUtils::downloadRepo(Repo::vad, models.path()); });
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.what(), c.description);
        EXPECT_LE(error.snippet().size(), 100u);
        EXPECT_EQ(hub.requests().size(), 1u);
    }
    // Paths that would leave the cache folder are refused before anything is written.
    for (const char* hostile : {"../escape.bin", "a/../../escape.bin", "/etc/escape.bin"}) {
        nlohmann::json listing = {{{"path", hostile}, {"type", "file"}, {"size", 3}}};
        hub.replyOnce(ModelHub::listingPath(vadRepository),
                      ModelHub::Reply::answer(200, listing.dump(), "application/json"));
        auto error = thrownBy<HuggingFaceDownloadError>([&] { DownloadUtils::downloadRepo(Repo::vad, models.path()); });
        EXPECT_EQ(error.kind(), HuggingFaceDownloadError::Kind::invalidResponse) << hostile;
    }
    EXPECT_FALSE(fs::exists(models.path() / "escape.bin"));
    hub.replyOnce(ModelHub::listingPath(vadRepository), ModelHub::Reply::answer(200, "[{", "application/json"));
    EXPECT_THROW(DownloadUtils::downloadRepo(Repo::vad, models.path()), nlohmann::json::parse_error);
    EXPECT_TRUE(delays.empty());
}

TEST_F(RepositoryDownload, AListingThatNamesItsOwnFolderIsWalkedOnce) {
    serveVad();
    const nlohmann::json listing = {{{"path", vadBundle}, {"type", "directory"}},
                                    {{"path", vadBundle + "/coremldata.bin"}, {"type", "file"}, {"size", 4}}};
    const std::string bundleListing = ModelHub::listingPath(vadRepository, vadBundle);
    hub.replyAlways(bundleListing, ModelHub::Reply::answer(200, listing.dump(), "application/json"));

    DownloadUtils::downloadRepo(Repo::vad, models.path());
    EXPECT_EQ(lorvane::testing::readFile(vadFolder() / vadBundle / "coremldata.bin"), "LVMC");
    EXPECT_EQ(hub.requestCount(bundleListing), 1u);

    hub.clearRequests();
    DownloadUtils::downloadSubdirectory(Repo::vad, vadBundle, models.path() / "copy");
    EXPECT_EQ(lorvane::testing::readFile(models.path() / "copy" / vadBundle / "coremldata.bin"), "LVMC");
    EXPECT_EQ(hub.requestCount(bundleListing), 1u);
}

TEST_F(RepositoryDownload, CountLinesAndProgressOverManyFiles) {
    serveVad();
    for (int index = 0; index < 22; ++index) {
        hub.addFile(vadRepository, vadBundle + "/part" + std::to_string(100 + index) + ".bin", std::string(1000, 'b'));
    }
    hub.setListedSize(vadRepository, vadBundle + "/coremldata.bin", 1000);
    DownloadUtils::downloadRepo(Repo::vad, models.path(), std::nullopt, {}, recordProgress());

    std::vector<std::string> counts;
    for (const auto& line : hubLog()) {
        if (line.starts_with("Downloaded ") && line.ends_with(" files")) counts.push_back(line);
    }
    EXPECT_EQ(counts,
              (std::vector<std::string>{"Downloaded 10/23 files", "Downloaded 20/23 files", "Downloaded 23/23 files"}));
    auto reports = progress();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), (DownloadProgress{0.0, DownloadPhase::listing()}));
    EXPECT_EQ(reports.back(), (DownloadProgress{0.5, DownloadPhase::downloading(23, 23)}));
    double previous = 0;
    for (const auto& report : reports) {
        EXPECT_LE(report.fractionCompleted, 0.5);
        EXPECT_GE(report.fractionCompleted, previous);
        previous = report.fractionCompleted;
    }
}

TEST_F(RepositoryDownload, WithoutSizesOnlyFileCountsAreReported) {
    serveVad();
    hub.addFile(vadRepository, vadBundle + "/weights.bin", "w");
    hub.setListedSize(vadRepository, vadBundle + "/coremldata.bin", std::nullopt);
    hub.setListedSize(vadRepository, vadBundle + "/weights.bin", std::nullopt);
    DownloadUtils::downloadRepo(Repo::vad, models.path(), std::nullopt, {}, recordProgress());
    EXPECT_EQ(progress(), (std::vector<DownloadProgress>{{0.0, DownloadPhase::listing()},
                                                         {0.25, DownloadPhase::downloading(1, 2)},
                                                         {0.5, DownloadPhase::downloading(2, 2)}}));
}

TEST_F(RepositoryDownload, ListedSizesBeyondAnyTotalKeepProgressInRange) {
    // Summed as they come these sizes wrap around to a total of 1.
    serveVad();
    hub.addFile(vadRepository, vadBundle + "/weights.bin", "w");
    hub.addFile(vadRepository, vadBundle + "/weights2.bin", "w2");
    hub.setListedSize(vadRepository, vadBundle + "/coremldata.bin", std::numeric_limits<std::int64_t>::max());
    hub.setListedSize(vadRepository, vadBundle + "/weights.bin", std::numeric_limits<std::int64_t>::max());
    hub.setListedSize(vadRepository, vadBundle + "/weights2.bin", 3);
    DownloadUtils::downloadRepo(Repo::vad, models.path(), std::nullopt, {}, recordProgress());
    auto reports = progress();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), (DownloadProgress{0.5, DownloadPhase::downloading(3, 3)}));
    double previous = 0;
    for (const auto& report : reports) {
        EXPECT_GE(report.fractionCompleted, previous);
        EXPECT_LE(report.fractionCompleted, 0.5);
        previous = report.fractionCompleted;
    }
}

TEST_F(RepositoryDownload, OfflineRefusesBeforeAnyFolderOrConnection) {
    serveVad();
    DownloadUtils::enforceOffline = true;
    auto error = thrownBy<OfflineError>([&] { DownloadUtils::downloadRepo(Repo::vad, models.path()); });
    EXPECT_EQ(error.kind(), OfflineError::Kind::networkDisabled);
    EXPECT_EQ(error.what(), "Vokaline offline mode: downloadRepo(" + repo::folderName(Repo::vad) + ") blocked");
    EXPECT_FALSE(fs::exists(vadFolder()));
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(RepositoryDownload, BearerTokenFromTheFirstVariableThatIsSet) {
    serveVad();
    struct Case {
        std::optional<std::string> hf, hubToken, api;
        std::optional<std::string> header;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, "hub", "api", "Bearer hub"},
        {std::nullopt, std::nullopt, "api", "Bearer api"},
        {"", "hub", "api", "Bearer"},  // the server drops the trailing blank of "Bearer "
        {"hf", "hub", std::nullopt, "Bearer hf"},
    };
    for (const auto& c : cases) {
        ScopedEnvironment hf("HF_TOKEN", c.hf);
        ScopedEnvironment hubToken("HUGGING_FACE_HUB_TOKEN", c.hubToken);
        ScopedEnvironment api("HUGGINGFACEHUB_API_TOKEN", c.api);
        fs::remove_all(vadFolder());
        hub.clearRequests();
        DownloadUtils::downloadRepo(Repo::vad, models.path());
        ASSERT_EQ(hub.requests().size(), 3u);
        for (const auto& request : hub.requests()) EXPECT_EQ(request.header("Authorization"), c.header) << request.path;
        auto sent = DownloadUtils::hubRequest("http://hub.example/x").headers;
        if (c.hf == "") {
            EXPECT_EQ(sent, (decltype(sent){{"Authorization", "Bearer "}}));
        }
        if (!c.header) {
            EXPECT_TRUE(sent.empty());
        }
    }
}

TEST_F(RepositoryDownload, PlainFileInTheWayIsReplacedByAFolder) {
    serveVad();
    fs::create_directories(vadFolder());
    lorvane::testing::writeFile(vadFolder() / vadBundle, "a file where the bundle folder belongs");
    DownloadUtils::downloadRepo(Repo::vad, models.path());
    EXPECT_EQ(lorvane::testing::readFile(vadFolder() / vadBundle / "coremldata.bin"), "LVMC");
    EXPECT_TRUE(log->contains(platform::SystemLogType::error,
                              "Removing file blocking directory creation: " + (vadFolder() / vadBundle).string()));

    // Only the blocking prefix is replaced; the rest is made below it.
    const fs::path blocked = models.path() / "blocked";
    lorvane::testing::writeFile(blocked, "plain");
    DownloadUtils::createDirectoryRobustly(blocked / "inner" / "deeper");
    EXPECT_TRUE(fs::is_directory(blocked / "inner" / "deeper"));
}

TEST(DownloadSupport, RetryRuleAndJsonGuard) {
    using platform::http::URLError;
    auto retryable = [](auto error) { return DownloadUtils::isRetryableDownloadError(std::make_exception_ptr(error)); };
    EXPECT_TRUE(retryable(URLError(URLError::Code::timedOut)));
    EXPECT_TRUE(retryable(URLError(URLError::Code::networkConnectionLost)));
    EXPECT_FALSE(retryable(URLError(URLError::Code::cancelled)));
    EXPECT_FALSE(retryable(URLError(URLError::Code::serverCertificateUntrusted)));
    EXPECT_TRUE(retryable(HuggingFaceDownloadError::rateLimited(429, "x")));
    auto failed = [](const char* domain, long code) {
        return HuggingFaceDownloadError::downloadFailed("p",
                                                        std::make_exception_ptr(platform::DomainError(domain, code)));
    };
    EXPECT_TRUE(retryable(failed("HTTP", 503)));
    EXPECT_FALSE(retryable(failed("HTTP", 404)));
    EXPECT_FALSE(retryable(failed("Other", 500)));
    EXPECT_FALSE(retryable(HuggingFaceDownloadError::invalidResponse()));
    EXPECT_FALSE(retryable(OfflineError::networkDisabled("x")));
    EXPECT_FALSE(retryable(std::runtime_error("file system")));

    EXPECT_NO_THROW(DownloadUtils::validateJSONResponse("  \n [ ]", "p"));
    EXPECT_NO_THROW(DownloadUtils::validateJSONResponse(std::string("\xff\xfe<html>", 8), "p")) << "not UTF-8";
    // The snippet counts characters, never cutting one in two.
    std::string page = "<p>" + std::string(96, 'a') + "e\u0301\u00e9tc";
    try {
        DownloadUtils::validateJSONResponse(page, "folder");
        FAIL();
    } catch (const HuggingFaceDownloadError& error) {
        EXPECT_EQ(error.snippet(), "<p>" + std::string(96, 'a') + "e\u0301");
        EXPECT_EQ(error.path(), "folder");
    }
}

TEST(DownloadSupport, SharedSessionTakesTheRegistryProxiesOnce) {
    // The shared session is made once per process, at its first use: in a
    // process of its own, that is here.
    lorvane::testing::runInFreshProcess([] {
        ScopedEnvironment https("https_proxy", "http://user:pw@proxy.example:8443/ignored");
        ScopedEnvironment http("http_proxy", "http://plain.example");  // no port: a direct connection
        ScopedEnvironment upper("ALL_PROXY", "http://never.example:1");
        const auto& session = DownloadUtils::sharedSession();
        EXPECT_EQ(session.proxyOption("https://hub.example/a"), "http://proxy.example:8443");
        EXPECT_EQ(session.proxyOption("http://hub.example/a"), "");
        EXPECT_EQ(session.configuration().timeoutSeconds, 1800);
        ScopedEnvironment later("https_proxy", "http://later.example:1");
        EXPECT_EQ(DownloadUtils::sharedSession().proxyOption("https://hub.example/a"), "http://proxy.example:8443");
    });
}
