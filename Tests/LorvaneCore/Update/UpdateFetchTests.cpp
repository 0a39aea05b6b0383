/*
 * Tests UpdateInstaller's manifest fetch and archive download against a local UpdateServer whose
 * replies each test scripts. The tests cover the size limit, HTTP status errors, request headers,
 * transport failures, stop requests, and oversized or endless archives. Each test builds its
 * configuration with testing::updateConfiguration, pointing it at the server with a temporary
 * folder and an optional time-out, and checks which UpdateInstallerError comes out. fetchError
 * turns an expected throw into a value, and residentBytes measures memory so a download can be
 * shown not to buffer the whole body.
 */
#include "LocalServer/RefusingPort.h"
#include "LorvaneCore/Update/UpdateInstaller.h"
#include "LorvaneCore/Update/UpdateInstallerError.h"
#include "Support/TestEnvironment.h"
#include "UpdateTestSupport.h"

#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <stop_token>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// The runtime provides it; GCC ships no header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace fs = std::filesystem;

namespace lorvane {
namespace {

using testing::UpdateServer;

const std::string DIGEST(64, 'a');

// A manifest padded with blanks to exactly `size` bytes.
std::string manifestOfSize(size_t size) {
    // The unpadded manifest; size must be at least its length, or the subtraction below wraps.
    std::string body = R"({"version":"1.4.3","sha256":")" + DIGEST + "\"}";
    // Blanks go just before the closing brace, so a request for 16,384 bytes yields exactly 16,384
    // bytes of valid JSON.
    body.insert(body.size() - 1, size - body.size(), ' ');
    return body;
}

UpdateInstallerError fetchError(const UpdateInstallerConfiguration& configuration, std::stop_token stop = {}) {
    try {
        // The default token can never be stopped.
        UpdateInstaller::fetchManifest(configuration, stop);
    } catch (const UpdateInstallerError& error) {
        return error;
    }
    // Records a test failure when no error was thrown.
    ADD_FAILURE() << "the fetch succeeded";
    return UpdateInstallerError::invalidManifest();
}

// The memory this process holds: the resident set from /proc/self/statm, or
// under AddressSanitizer the live heap, since its quarantine keeps freed blocks
// resident.
long residentBytes() {
#if defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer the function returns here, and the /proc reading below is never
    // reached.
    return static_cast<long>(__sanitizer_get_current_allocated_bytes());
#endif
    char text[128] = {};
    const int file = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    // Returns 0 whenever statm cannot be read or parsed.
    if (file < 0) return 0;
    const ssize_t count = ::read(file, text, sizeof text - 1);
    ::close(file);
    long pages = 0, resident = 0;
    if (count <= 0 || std::sscanf(text, "%ld %ld", &pages, &resident) != 2) return 0;
    // The second field of statm is the resident page count; multiplying by the page size gives
    // bytes.
    return resident * ::sysconf(_SC_PAGESIZE);
}

TEST(UpdateFetch, ManifestSizeLimitAndStatus) {
    testing::TemporaryFolder temporary;
    UpdateServer server;
    const auto configuration = testing::updateConfiguration(server, temporary.path());

    // 16,384 bytes is accepted and 16,385 is refused, so the limit is inclusive at 16,384.
    server.serve("update.json", UpdateServer::Reply::ok(manifestOfSize(16'384)));
    EXPECT_EQ(UpdateInstaller::fetchManifest(configuration).version, "1.4.3");

    server.serve("update.json", UpdateServer::Reply::ok(manifestOfSize(16'385)));
    EXPECT_EQ(fetchError(configuration), UpdateInstallerError::archiveTooLarge());

    server.serve("update.json", UpdateServer::Reply::failure(404, "missing"));
    const UpdateInstallerError notFound = fetchError(configuration);
    EXPECT_EQ(notFound, UpdateInstallerError::httpStatus(404));
    EXPECT_STREQ(notFound.what(), "Сервер обновлений вернул ошибку HTTP 404.");

    // The size check comes before the status.
    server.serve("update.json", UpdateServer::Reply::failure(404, std::string(16'385, 'x')));
    EXPECT_EQ(fetchError(configuration), UpdateInstallerError::archiveTooLarge());
}

TEST(UpdateFetch, RequestHeaders) {
    testing::TemporaryFolder temporary;
    UpdateServer server;
    server.serve("update.json", UpdateServer::Reply::ok(manifestOfSize(200)));
    UpdateInstaller::fetchManifest(testing::updateConfiguration(server, temporary.path()));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/update.json");
    EXPECT_EQ(requests[0].header("User-Agent"), "lorvane-in-app-update");
    EXPECT_EQ(requests[0].header("Cache-Control"), "no-cache");
}

TEST(UpdateFetch, TransportFailuresAreNetwork) {
    testing::TemporaryFolder temporary;
    UpdateServer server;
    // A one-second time-out for the stall case.
    auto configuration = testing::updateConfiguration(server, temporary.path(), 1);

    // A copy whose channel page points at a port that refuses connections.
    auto refused = configuration;
    const testing::RefusingPort refusing;
    refused.channelPage = refusing.baseURL() + "/";
    EXPECT_EQ(fetchError(refused), UpdateInstallerError::network());

    // Headers and a few bytes, then nothing: the whole-transfer time-out ends it.
    UpdateServer::Reply stall = UpdateServer::Reply::ok(manifestOfSize(1000));
    // Ten bytes of the body, then silence.
    stall.stallAfter = 10;
    server.serve("update.json", stall);
    EXPECT_EQ(fetchError(configuration), UpdateInstallerError::network());

    // A stop request ends the transfer as well, long before the time-out.
    configuration.manifestTimeoutSeconds = 60;
    std::stop_source stop;
    std::jthread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.request_stop();
    });
    EXPECT_EQ(fetchError(configuration, stop.get_token()), UpdateInstallerError::network());
}

TEST(UpdateFetch, DeclaredLengthOverTheLimitIsRefusedBeforeAnyBody) {
    testing::TemporaryFolder temporary;
    UpdateServer server;
    // The head promises 100 MiB, then no byte ever comes: only a refusal at
    // the head ends this as too large rather than as a time-out.
    UpdateServer::Reply reply;
    // 100 MiB announced in the head; the 5 s time-out passed below would otherwise end the
    // transfer.
    reply.declaredLength = 100u << 20;
    reply.stallAfter = 0;
    server.serve("Lorvane-1.4.3.zip", reply);
    const fs::path app = testing::makeInstallation(temporary / "apps");
    try {
        UpdateInstaller::prepare({"1.4.3", DIGEST, std::nullopt}, app,
                                 testing::updateConfiguration(server, temporary / "tmp", 5));
        FAIL() << "prepared";
    } catch (const UpdateInstallerError& error) {
        EXPECT_EQ(error, UpdateInstallerError::archiveTooLarge());
    }
    // Zero bytes sent shows the refusal came from the declared length alone.
    EXPECT_EQ(server.bytesSent("Lorvane-1.4.3.zip"), 0u);
}

TEST(UpdateFetch, EndlessArchiveStopsAtTheLimitWithBoundedMemory) {
    testing::TemporaryFolder temporary;
    UpdateServer server;
    UpdateServer::Reply reply;
    // 500 MiB of zeros streamed without a declared length, so only a running count can stop it.
    reply.streamedZeros = 500ull << 20;
    server.serve("Lorvane-1.4.3.zip", reply);
    const fs::path app = testing::makeInstallation(temporary / "apps");
    const long before = residentBytes();
    try {
        UpdateInstaller::prepare({"1.4.3", DIGEST, std::nullopt}, app,
                                 testing::updateConfiguration(server, temporary / "tmp", 60));
        FAIL() << "prepared";
    } catch (const UpdateInstallerError& error) {
        EXPECT_EQ(error, UpdateInstallerError::archiveTooLarge());
    }
    // Under 20 MiB of growth shows the archive is streamed to disk, not held in memory.
    EXPECT_LT(residentBytes() - before, 20l << 20);
    // Fewer than 200 MiB sent shows the download stopped near the limit rather than running to the
    // end.
    EXPECT_LT(server.bytesSent("Lorvane-1.4.3.zip"), 200ull << 20);
    // The partial download is removed from the temporary folder.
    EXPECT_TRUE(fs::is_empty(temporary / "tmp"));
}

}  // namespace
}  // namespace lorvane
