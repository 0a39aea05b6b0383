#include "ImportTestSupport.h"
#include "LocalServer/RefusingPort.h"
#include "LorvaneCore/Import/LinkImport.h"
#include "LorvaneCore/Import/LinkImportError.h"
#include "LorvaneCore/Import/MediaImport.h"
#include "ModelHub/ModelHub.h"

#include <regex>

#include <gtest/gtest.h>

using lorvane::LinkImport;
using lorvane::LinkImportError;
using lorvane::MediaImport;
using namespace lorvane::testing;
namespace fs = std::filesystem;

namespace {

// The API path the importer calls to turn a public link into a file link; request targets are
// compared against it plus a query.
const std::string apiPath = "/v1/disk/public/resources/download";
// Every Disk API answer that yields no usable href ends in this same message.
const std::string noFileLink = "Не удалось загрузить по ссылке: Яндекс Диск не отдал ссылку на файл";

// Runs download, expecting a LinkImportError, and returns the caught error. Progress texts are
// collected only when a vector is given. If download returns normally, ADD_FAILURE marks the test
// failed.
LinkImportError linkFailure(const LinkImport& importer, const std::string& link,
                            std::vector<std::string>* progress = nullptr) {
    try {
        importer.download(link, [&](const std::string& text) {
            if (progress != nullptr) progress->push_back(text);
        });
    } catch (const LinkImportError& error) {
        return error;
    }
    ADD_FAILURE() << "no LinkImportError";
    return LinkImportError::nothingDownloaded();
}

class LinkImportTest : public ::testing::Test {
protected:
    LinkImportTest() { clearImportFolder(); }

    // Both spellings are set because programs differ in which case they read; either way, requests
    // to the local server skip any proxy in the environment.
    ScopedEnvironment noProxy{"no_proxy", "127.0.0.1"};
    ScopedEnvironment noProxyUpper{"NO_PROXY", "127.0.0.1"};
    ModelHub server;
    TemporaryFolder tools;

    // Over the test's server; downloaders as a test gives them.
    LinkImport importer(std::vector<fs::path> downloaders = {}) const {
        // Base URL first, then downloader candidates; the default empty list means no external
        // downloader.
        return LinkImport(server.baseURL(), std::move(downloaders));
    }
    void answerAPI(const std::string& body) {
        // replyOnce serves a single request, so every download through the API needs its own
        // answerAPI call first, as the second half of the public-disk test shows.
        server.replyOnce(apiPath, ModelHub::Reply::answer(200, body, "application/json"));
    }
};

}  // namespace

// isSupported trims surrounding whitespace and accepts http or https in any case; schemeless text,
// ftp, file and empty text are refused. The second loop shows that the error message quotes the
// text untrimmed, spaces included.
TEST(LinkImportLinks, SupportsWebAddressesOnly) {
    const std::pair<const char*, bool> cases[] = {
        {"  https://x.org/a\n", true},
        {"HTTPS://x.org", true},
        {"http://127.0.0.1:8080/v.mp4", true},
        {"x.org/a", false},
        {"ftp://x.org/a", false},
        {"hello world", false},
        {"", false},
        {"file:///a.mp3", false},
    };
    for (const auto& [text, supported] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(LinkImport::isSupported(text), supported);
    }
    for (const char* text : {"  mailto:a@b.c ", " file:///a.mp3", "plain words"}) {
        SCOPED_TRACE(text);
        // A default-built importer suffices: the link is refused before any request is made.
        auto error = linkFailure(LinkImport(), text);
        EXPECT_EQ(error.kind(), LinkImportError::Kind::unsupportedLink);
        EXPECT_EQ(std::string(error.what()), "Не знаю, что делать со ссылкой: " + std::string(text));
    }
}

// The API answer's href points back at the test server, so the second request fetches the bytes
// from /f/a.mp3. The progress callback asserts that the server has no requests yet, so the
// progress text comes out before any network work.
TEST_F(LinkImportTest, PublicDiskLinksGoThroughTheDownloadAPI) {
    server.replyAlways("/f/a.mp3", ModelHub::Reply::answer(200, "ID3 served bytes", "audio/mpeg"));
    std::vector<std::string> progress;
    answerAPI(R"({"href": ")" + server.baseURL() + R"(/f/a.mp3", "method": "GET"})");
    fs::path file = importer().download(" https://disk.yandex.ru/d/abc\n", [&](const std::string& text) {
        EXPECT_TRUE(server.requests().empty()) << "the text comes before the first request";
        progress.push_back(text);
    });
    EXPECT_EQ(progress, std::vector<std::string>{"Загружаю с Яндекс Диска…"});
    EXPECT_EQ(file.parent_path(), MediaImport::temporaryDirectory());
    // The file name is eight uppercase hex digits followed by a fixed suffix, placed in the shared
    // temporary import folder.
    EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex("[0-9A-F]{8}-с-яндекс-диска"))) << file;
    EXPECT_EQ(readFile(file), "ID3 served bytes");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    // public_key carries the trimmed link, percent-encoded: ':' becomes %3A and '/' becomes %2F.
    EXPECT_EQ(requests[0].target, apiPath + "?public_key=https%3A%2F%2Fdisk.yandex.ru%2Fd%2Fabc");
    EXPECT_EQ(requests[1].path, "/f/a.mp3");

    // This answer has no "method" field and still works. The host YADI.sk in upper case is still
    // taken as a Disk link. Its request is index 2 because the recorded requests accumulate, and
    // the new file name differs from the first.
    answerAPI(R"({"href": ")" + server.baseURL() + R"(/f/a.mp3"})");
    fs::path second = importer().download("https://YADI.sk/d/x");
    EXPECT_NE(second, file);
    EXPECT_EQ(readFile(second), "ID3 served bytes");
    EXPECT_EQ(server.requests()[2].target, apiPath + "?public_key=https%3A%2F%2FYADI.sk%2Fd%2Fx");
}

// Every API answer without an http(s) string href fails after one request with the shared message.
// Non-JSON text surfaces the JSON parser's own message. A good href whose file returns 404 costs
// two requests. In each case the import folder is left empty.
TEST_F(LinkImportTest, PublicDiskFailuresLeaveNoFile) {
    struct Case {
        const char* name;
        int apiStatus;
        std::string apiBody;
        // Bracket and dot characters are escaped in the expected text because it is matched as a
        // regex.
        std::string description;  // a regular expression
        size_t requests;
    };
    server.replyAlways("/f/missing.mp3", ModelHub::Reply::answer(404, "not here"));
    const std::string missing = server.baseURL() + "/f/missing.mp3";
    const Case cases[] = {
        {"no href", 200, R"({"error": "DiskNotFoundError"})", noFileLink, 1},
        {"an error answer", 404, R"({"description": "Resource not found."})", noFileLink, 1},
        {"href not a string", 200, R"({"href": 5})", noFileLink, 1},
        {"not an object", 200, R"(["href"])", noFileLink, 1},
        {"a local file", 200, R"({"href": "file:///etc/passwd"})", noFileLink, 1},
        {"another scheme", 200, R"({"href": "ftp://127.0.0.1/a.mp3"})", noFileLink, 1},
        {"not JSON", 200, "<html>", "Не удалось загрузить по ссылке: \\[json\\.exception\\.parse_error.*", 1},
        {"file answered 404", 200, R"({"href": ")" + missing + R"("})",
         "Не удалось загрузить по ссылке: сервер ответил кодом 404", 2},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Clearing first makes each case's request count start from zero.
        server.clearRequests();
        server.replyOnce(apiPath, ModelHub::Reply::answer(testCase.apiStatus, testCase.apiBody, "application/json"));
        auto error = linkFailure(importer(), "https://disk.yandex.ru/d/abc");
        EXPECT_EQ(error.kind(), LinkImportError::Kind::downloadFailed);
        EXPECT_TRUE(std::regex_match(std::string(error.what()), std::regex(testCase.description))) << error.what();
        EXPECT_EQ(server.requests().size(), testCase.requests);
        EXPECT_TRUE(importFolderEntries().empty());
    }

    // A port that refuses connections produces the connection-failure message, wrapped in the same
    // prefix.
    const lorvane::testing::RefusingPort refusing;
    EXPECT_STREQ(linkFailure(LinkImport(refusing.baseURL()), "https://disk.yandex.ru/d/abc").what(),
                 "Не удалось загрузить по ссылке: Не удалось подключиться к серверу");
}

// The first candidate does not exist, so the importer falls through to the second: a wrapper that
// records its arguments and then runs /usr/bin/yt-dlp. The link points at the local server. The
// downloader writes into a fresh eight-hex-digit sub-folder of the temporary folder, using a
// title-based name cut to 80 characters.
TEST_F(LinkImportTest, OtherLinksGoToTheExternalDownloader) {
    const fs::path record = tools / "runs";
    const LinkImport downloading = importer(
        {tools / "none" / "yt-dlp", writeRecordingWrapper(tools / "bin" / "yt-dlp", "/usr/bin/yt-dlp", record)});
    server.replyAlways("/media/talk.m4a",
                       ModelHub::Reply::answer(200, readFile(importFixture("tone.m4a")), "audio/mp4"));
    const std::string link = server.baseURL() + "/media/talk.m4a";
    std::vector<std::string> progress;
    fs::path file =
        downloading.download("  " + link + "\n", [&](const std::string& text) { progress.push_back(text); });
    EXPECT_EQ(progress, std::vector<std::string>{"Загружаю по ссылке…"});
    const fs::path folder = file.parent_path();
    EXPECT_EQ(folder.parent_path(), MediaImport::temporaryDirectory());
    EXPECT_TRUE(std::regex_match(folder.filename().string(), std::regex("[0-9A-F]{8}"))) << folder;
    EXPECT_EQ(file.filename(), "talk.m4a");
    auto runs = recordedRuns(record);
    ASSERT_EQ(runs.size(), 1u);
    const std::vector<std::string> expected = {"--extract-audio",
                                               "--audio-format",
                                               "m4a",
                                               "--no-playlist",
                                               "--quiet",
                                               "--no-warnings",
                                               "--output",
                                               folder.string() + "/%(title).80s.%(ext)s",
                                               link};
    // The exact order matters: options first, then the output template, then the trimmed link
    // last.
    EXPECT_EQ(runs[0], expected);

    // Importing the downloaded file confirms that it holds real audio of measurable length.
    auto audio = MediaImport(std::vector<fs::path>{"/usr/bin/ffmpeg"}).importAudio(file);
    EXPECT_GT(audio.durationSeconds, 0.5);
}

// Three outcomes are checked. A nonzero exit gives downloadFailed with the program's stderr as the
// reason, and its sub-folder is removed. Exit 0 with no file gives nothingDownloaded, and the
// empty sub-folder remains. With no runnable candidate the result is downloaderMissing, though the
// progress text was already sent.
TEST_F(LinkImportTest, DownloaderFailuresAndAbsence) {
    const std::string link = "https://video.example/watch?v=1";
    // echo adds a newline after "boom", yet the message ends with "boom", so the stderr text is
    // trimmed.
    auto error = linkFailure(importer({writeScript(tools / "failing" / "yt-dlp", "echo boom >&2\nexit 1")}), link);
    EXPECT_EQ(error.kind(), LinkImportError::Kind::downloadFailed);
    EXPECT_STREQ(error.what(), "Не удалось загрузить по ссылке: boom");
    EXPECT_TRUE(importFolderEntries().empty()) << "its sub-folder is gone";

    error = linkFailure(importer({writeScript(tools / "silent" / "yt-dlp", "exit 0")}), link);
    EXPECT_EQ(error.kind(), LinkImportError::Kind::nothingDownloaded);
    EXPECT_STREQ(error.what(), "По ссылке ничего не загрузилось");
    auto entries = importFolderEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(fs::is_empty(entries[0])) << "the empty sub-folder stays";

    // writeFile, unlike writeScript, leaves the file without execute permission, so this candidate
    // cannot be run.
    const fs::path notExecutable = tools / "plain" / "yt-dlp";
    fs::create_directories(notExecutable.parent_path());
    writeFile(notExecutable, "#!/bin/sh\nexit 0\n");
    std::vector<std::string> progress;
    error = linkFailure(importer({tools / "nowhere" / "yt-dlp", notExecutable}), link, &progress);
    EXPECT_EQ(error.kind(), LinkImportError::Kind::downloaderMissing);
    EXPECT_STREQ(error.what(),
                 "Для ссылок нужен внешний загрузчик. Установите его командой sudo apt install yt-dlp — "
                 "или скачайте запись сами и перетащите файл.");
    EXPECT_EQ(progress, std::vector<std::string>{"Загружаю по ссылке…"});
}
