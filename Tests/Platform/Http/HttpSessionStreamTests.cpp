/*
 * Checks Session::stream, which passes a response to a StreamSink as one head callback followed by
 * body chunks. The tests run it against local servers: one that redirects to a file, and one that
 * streams zeros without end. They pin down that the head comes before any chunk and that a
 * redirect's own head never reaches the sink. They also show how a throwing or refusing sink ends
 * the transfer, and that the whole-transfer limit ends a body that never stalls.
 */
#include "ModelHub/ModelHub.h"
#include "Platform/Http/HttpSession.h"
#include "Platform/Http/URLError.h"
#include "UpdateServer/UpdateServer.h"

#include <gtest/gtest.h>

using namespace platform::http;
using lorvane::testing::ModelHub;
using lorvane::testing::UpdateServer;

namespace {

// Thrown from sink callbacks so the tests can check that the sink's own exception type reaches the
// caller of stream.
struct SinkStopped : std::runtime_error {
    SinkStopped() : std::runtime_error("stopped by the sink") {}
};

TEST(HttpSessionStream, HeadComesBeforeTheFirstChunkEvenAfterARedirect) {
    ModelHub hub;
    hub.addFile("Orrisant/sample", "a.bin", std::string(300000, 'x'));
    hub.replyAlways("/moved", ModelHub::Reply::redirect(ModelHub::filePath("Orrisant/sample", "a.bin")));
    std::vector<std::string> events;
    size_t received = 0;
    StreamSink sink;
    sink.head = [&](const Response& head) {
        events.push_back("head " + std::to_string(head.statusCode) + " " + std::to_string(head.expectedContentLength));
        return true;
    };
    // Records only the first chunk, when events holds just the head, so the expected list proves
    // no chunk came before the head; received still sums all 300000 bytes.
    sink.chunk = [&](std::string_view chunk) {
        if (events.size() == 1) events.push_back("chunk");
        received += chunk.size();
        return true;
    };
    const Response response = Session().stream({hub.baseURL() + "/moved", {}, std::nullopt}, sink);
    EXPECT_EQ(events, (std::vector<std::string>{"head 200 300000", "chunk"}));
    EXPECT_EQ(received, 300000u);
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_TRUE(response.url.ends_with("/resolve/main/a.bin"));

    // An empty body still shows its head.
    hub.replyAlways("/empty", ModelHub::Reply::answer(204, ""));
    // The same sink is reused: a 204 with no body must still call head, with expected length 0,
    // and never call chunk.
    events.clear();
    Session().stream({hub.baseURL() + "/empty", {}, std::nullopt}, sink);
    EXPECT_EQ(events, (std::vector<std::string>{"head 204 0"}));
}

TEST(HttpSessionStream, TheSinkStopsTheTransfer) {
    UpdateServer server;
    UpdateServer::Reply endless;
    // 2^34 bytes of zeros, far more than any test reads, so the body ends only if the sink or the
    // session stops it.
    endless.streamedZeros = 1ull << 34;
    server.serve("endless", endless);
    const Request request{server.channelPage() + "endless", {}, std::nullopt};

    // Its own exception reaches the caller unchanged...
    StreamSink throwing;
    throwing.chunk = [](std::string_view) -> bool { throw SinkStopped(); };
    EXPECT_THROW(Session().stream(request, throwing), SinkStopped);
    StreamSink throwingHead;
    throwingHead.head = [](const Response&) -> bool { throw SinkStopped(); };
    EXPECT_THROW(Session().stream(request, throwingHead), SinkStopped);

    // ...and a refusal ends it as cancelled.
    StreamSink refusing;
    size_t chunks = 0;
    // Accepts two chunks and refuses the third (++chunks reaches 3, and 3 < 3 is false), so
    // exactly three chunks are delivered before the cancellation.
    refusing.chunk = [&](std::string_view) { return ++chunks < 3; };
    try {
        Session().stream(request, refusing);
        FAIL() << "the endless body ended";
    } catch (const URLError& error) {
        EXPECT_EQ(error.code(), URLError::Code::cancelled);
    }
    EXPECT_EQ(chunks, 3u);
}

TEST(HttpSessionStream, TransferTimeOutLimitsTheWholeTransfer) {
    UpdateServer server;
    // Bytes keep arriving, so only a limit on the whole transfer ends it.
    UpdateServer::Reply endless;
    endless.streamedZeros = 1ull << 40;
    server.serve("endless", endless);
    SessionConfiguration configuration;
    configuration.timeoutSeconds = 60;
    // One second is far below the 60-second timeoutSeconds, so a timedOut result here can only
    // come from totalTimeoutSeconds.
    configuration.totalTimeoutSeconds = 1;
    StreamSink sink;
    sink.chunk = [](std::string_view) { return true; };
    try {
        Session(configuration).stream({server.channelPage() + "endless", {}, std::nullopt}, sink);
        FAIL() << "the endless body ended";
    } catch (const URLError& error) {
        EXPECT_EQ(error.code(), URLError::Code::timedOut);
    }
}

}  // namespace
