/*
 * Exercises Session's buffered load and file-backed download against local test servers, along
 * with URL parsing and proxy selection. Each test first sets the server's replies, then calls the
 * session and checks both the returned Response and what the server recorded in requests().
 * Download tests point TMPDIR at a fresh folder, so counting its regular files shows whether
 * temporary files were kept or removed. Failures are compared through failureCode, which turns a
 * thrown URLError into its code.
 */
#include "LocalServer/RefusingPort.h"
#include "ModelHub/ModelHub.h"
#include "Platform/Http/HttpSession.h"
#include "Platform/Http/URLError.h"
#include "Platform/Http/URLParsing.h"
#include "Support/TestEnvironment.h"

#include <filesystem>

#include <gtest/gtest.h>

using namespace platform::http;
using lorvane::testing::ModelHub;
using lorvane::testing::RefusingPort;
using lorvane::testing::ScopedEnvironment;
using lorvane::testing::TemporaryFolder;

namespace {

const std::string repository = "Orrisant/sample";

// Counts only regular files directly inside folder; used to see whether downloads left temporary
// files behind.
size_t filesIn(const std::filesystem::path& folder) {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) count += entry.is_regular_file() ? 1 : 0;
    return count;
}

// Returns the code of the URLError that body throws; a body that returns normally records a test
// failure and yields unknown, and any other exception type propagates.
URLError::Code failureCode(const std::function<void()>& body) {
    try {
        body();
    } catch (const URLError& error) {
        return error.code();
    }
    ADD_FAILURE() << "no URLError";
    return URLError::Code::unknown;
}

}  // namespace

TEST(HttpSession, LoadsAndDownloadsWithHeadersAndProgress) {
    ModelHub hub;
    hub.addFile(repository, "a.bin", std::string(100000, 'x'));
    Session session;
    Request request{hub.baseURL() + ModelHub::filePath(repository, "a.bin"), {{"Authorization", "Bearer t"}}, 1800};

    std::int64_t lastWritten = 0, expected = 0;
    // The callback gets the bytes written so far and the total; each call must report more than
    // the last, and the final one must reach 100000 with the total equal to it.
    auto loaded = session.load(request, {}, [&](std::int64_t written, std::int64_t total) {
        EXPECT_GT(written, lastWritten);
        lastWritten = written;
        expected = total;
    });
    EXPECT_EQ(loaded.response.statusCode, 200);
    EXPECT_EQ(loaded.body, std::string(100000, 'x'));
    EXPECT_EQ(lastWritten, 100000);
    EXPECT_EQ(expected, 100000);
    EXPECT_EQ(loaded.response.header("content-type"), "application/octet-stream");
    // The server received the Authorization header exactly as given in the request.
    EXPECT_EQ(hub.requests().at(0).header("Authorization"), "Bearer t");

    TemporaryFolder temporary;
    // Downloads create their temporary file in TMPDIR, as the parent_path check below confirms.
    ScopedEnvironment tmpdir("TMPDIR", temporary.path().string());
    std::filesystem::path kept;
    {
        auto downloaded = session.download(request);
        EXPECT_EQ(downloaded.response.statusCode, 200);
        EXPECT_EQ(downloaded.file.path().parent_path(), temporary.path());
        EXPECT_EQ(lorvane::testing::readFile(downloaded.file.path()), std::string(100000, 'x'));
        kept = temporary / "kept.bin";
        // After moveTo, leaving this scope does not remove the file at kept.
        downloaded.file.moveTo(kept);
    }
    EXPECT_TRUE(std::filesystem::exists(kept));
    {
        // A dropped result takes its temporary file with it.
        auto dropped = session.download(request);
    }
    // The single file is kept.bin, so the second download left nothing behind.
    EXPECT_EQ(filesIn(temporary.path()), 1u);
}

TEST(HttpSession, FollowsRedirectsAndReportsStatusesAsTheyCome) {
    ModelHub hub;
    hub.addFile(repository, "target.bin", "moved here");
    const std::string path = ModelHub::filePath(repository, "old.bin");
    // The first request to old.bin is redirected; the next request to target.bin gets 404, and the
    // one after that, reached through the redirect, gets the file.
    hub.replyOnce(path, ModelHub::Reply::redirect(ModelHub::filePath(repository, "target.bin")));
    hub.failWithStatuses(ModelHub::filePath(repository, "target.bin"), {404});
    Session session;
    auto missing = session.load({hub.baseURL() + ModelHub::filePath(repository, "target.bin"), {}, {}});
    // A 404 comes back as an ordinary response carrying its status, not as a thrown URLError.
    EXPECT_EQ(missing.response.statusCode, 404);
    auto redirected = session.load({hub.baseURL() + path, {}, {}});
    EXPECT_EQ(redirected.response.statusCode, 200);
    EXPECT_EQ(redirected.body, "moved here");
    EXPECT_EQ(redirected.response.url, hub.baseURL() + ModelHub::filePath(repository, "target.bin"));
}

TEST(HttpSession, PostsBodiesWithoutWaitingForContinueAndCanLeaveRedirectsAlone) {
    ModelHub hub;
    const std::string path = "/api/echo";
    hub.replyAlways(path, ModelHub::Reply::answer(201, "{}", "application/json"));
    // Large enough that libcurl would ask for "100 Continue" first.
    const std::string body(2 << 20, 'b');
    Request request(hub.baseURL() + path, {{"Content-Type", "application/json"}});
    request.method = "POST";
    request.body = body;
    EXPECT_EQ(Session().load(request).response.statusCode, 201);
    request.method = "PUT";
    request.body = "";
    EXPECT_EQ(Session().load(request).response.statusCode, 201);
    auto requests = hub.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, body);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    // No Expect header arrived, so the 2 MiB body was sent without a 100 Continue round trip.
    EXPECT_EQ(requests[0].header("Expect"), std::nullopt);
    EXPECT_EQ(requests[1].method, "PUT");
    // An empty PUT body still goes out with an explicit Content-Length of 0.
    EXPECT_EQ(requests[1].header("Content-Length"), "0");

    const std::string moved = ModelHub::filePath(repository, "old.bin");
    // The target lies under the reserved .invalid domain, so following it could not succeed.
    hub.replyAlways(moved, ModelHub::Reply::redirect("http://files.invalid/elsewhere"));
    SessionConfiguration staying;
    staying.followRedirects = false;
    Request post(hub.baseURL() + moved);
    post.method = "POST";
    post.body = "{}";
    auto answer = Session(staying).load(post);
    // With followRedirects off, the 302 and its Location header come back to the caller.
    EXPECT_EQ(answer.response.statusCode, 302);
    EXPECT_EQ(answer.response.header("Location"), "http://files.invalid/elsewhere");
}

TEST(HttpSession, TransportFailuresMapToURLLoadingCodes) {
    TemporaryFolder temporary;
    ScopedEnvironment tmpdir("TMPDIR", temporary.path().string());
    Session session;
    const RefusingPort refusing;
    EXPECT_EQ(failureCode([&] {
                  session.load({refusing.baseURL() + "/nothing", {}, {}});
              }),
              URLError::Code::cannotConnectToHost);

    ModelHub hub;
    const std::string path = ModelHub::filePath(repository, "cut.bin");
    // The connection ends before the 50000-byte body is complete, which maps to
    // networkConnectionLost.
    hub.replyAlways(path, ModelHub::Reply::cutOff(std::string(50000, 'y'), 1000));
    EXPECT_EQ(failureCode([&] {
                  session.download({hub.baseURL() + path, {}, {}});
              }),
              URLError::Code::networkConnectionLost);
    EXPECT_EQ(filesIn(temporary.path()), 0u) << "a failed download leaves no temporary file";

    hub.addFile(repository, "big.bin", std::string(1 << 20, 'z'));
    std::stop_source stop;
    EXPECT_EQ(failureCode([&] {
                  // The progress callback requests a stop on its first call, so the 1 MiB download
                  // ends early as cancelled.
                  session.download({hub.baseURL() + ModelHub::filePath(repository, "big.bin"), {}, {}},
                                   stop.get_token(), [&](std::int64_t, std::int64_t) { stop.request_stop(); });
              }),
              URLError::Code::cancelled);
    // A cancelled download also removes its partial temporary file.
    EXPECT_EQ(filesIn(temporary.path()), 0u);
}

TEST(HttpSession, ExplicitProxiesFollowTheURLScheme) {
    SessionConfiguration configuration;
    // With explicitProxies, https URLs use httpsProxy, and http URLs, with no httpProxy set, get
    // an empty string that means no proxy.
    configuration.explicitProxies = true;
    configuration.httpsProxy = Proxy{"secure.example", 8443};
    Session session(configuration);
    EXPECT_EQ(session.proxyOption("https://hub.example/a"), "http://secure.example:8443");
    EXPECT_EQ(session.proxyOption("http://hub.example/a"), "");
    // Without explicitProxies, proxyOption gives no value at all, which is distinct from the empty
    // string.
    EXPECT_EQ(Session().proxyOption("http://hub.example/a"), std::nullopt);

    // An explicit "no proxy" keeps libcurl away from the proxy variables.
    ModelHub hub;
    hub.addFile(repository, "a.bin", "direct");
    // The variable names unreachable port 1, so a session that read it would fail instead of
    // returning "direct".
    ScopedEnvironment variable("http_proxy", "http://127.0.0.1:1");
    EXPECT_EQ(session.load({hub.baseURL() + ModelHub::filePath(repository, "a.bin"), {}, {}}).body, "direct");

    // Nor do NO_PROXY variables turn a chosen proxy (here the hub) off.
    SessionConfiguration throughHub;
    throughHub.explicitProxies = true;
    // The hub itself serves as the HTTP proxy, so the request for files.invalid can reach it only
    // through the proxy.
    throughHub.httpProxy = Proxy{"127.0.0.1", *parseURL(hub.baseURL())->port};
    ScopedEnvironment noProxy("NO_PROXY", "*");
    ScopedEnvironment lowerNoProxy("no_proxy", "*");
    hub.clearRequests();
    EXPECT_NO_THROW(Session(throughHub).load({"http://files.invalid/a.bin", {}, {}}));
    // One recorded request shows the proxy was used despite NO_PROXY and no_proxy being "*".
    EXPECT_EQ(hub.requests().size(), 1u);
}

TEST(URLParsing, ParsesStrictlyAndEncodesPaths) {
    // Userinfo is accepted and kept out of host; port is filled when given and left empty
    // otherwise.
    auto parsed = parseURL("http://user:pw@proxy.example:3128/path");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->scheme, "http");
    EXPECT_EQ(parsed->host, "proxy.example");
    EXPECT_EQ(parsed->port, 3128);
    EXPECT_EQ(parseURL("https://hub.example")->port, std::nullopt);
    // A raw space, a path with no scheme, and empty text are all refused.
    EXPECT_FALSE(parseURL("http://hub.example/a b"));
    EXPECT_FALSE(parseURL("/just/a/path"));
    EXPECT_FALSE(parseURL(""));
    // Keeps '/', the marks -._~ and !$&'()*+,;=:@, and escapes space, '#', '?', '%' and each UTF-8
    // byte of 'ü' (%C3%BC).
    EXPECT_EQ(percentEncodePath("a b/c#d?e%f/ü/x-._~!$&'()*+,;=:@"), "a%20b/c%23d%3Fe%25f/%C3%BC/x-._~!$&'()*+,;=:@");
}
