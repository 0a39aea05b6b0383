/*
 * Tests for OpenHandoffReceiver, a Unix socket server that takes open and reopen requests, answers
 * with a one-line JSON result and passes accepted requests to a handler, plus the recording filter
 * in RecordingFiles. The receiver works on the Qt event loop, so the fixture runs each blocking
 * client on its own thread while the test thread spins that loop. Raw sends check how the receiver
 * handles malformed, oversized, unfinished and foreign connections, and repeated listens check how
 * it treats an existing socket path.
 */
#include "Lorvane/Shell/OpenHandoffReceiver.h"
#include "Lorvane/Tray/RecordingFiles.h"
#include "LorvaneShare/HandoffClient.h"
#include "Support/EventWait.h"
#include "Support/TestEnvironment.h"

#include <QCoreApplication>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace lorvane::testing {
namespace {

using share::HandoffOutcome;
using share::HandoffRequest;

class OpenHandoffReceiverTest : public ::testing::Test {
protected:
    // Runs the blocking client beside the event loop the receiver needs; its
    // result comes back to this thread as an event. The receiver answers and
    // hands the request on in one go, so its handler has run by then.
    template <typename Work>
    auto beside(Work work) {
        // work() runs on the client thread, inside the capture initialiser of the queued lambda.
        // The queued lambda then stores the value on this thread, so `result` is only written
        // here.
        std::optional<decltype(work())> result;
        std::thread client([&result, work = std::move(work)] {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [&result, value = work()] { result = value; }, Qt::QueuedConnection);
        });
        // The loop is spun until the result arrives, and only then is the thread joined. Joining
        // first would block the very loop the receiver needs to answer.
        processEventsUntil([&] { return result.has_value(); });
        client.join();
        return *result;
    }

    // Sends raw bytes and returns the answer line (empty when closed unanswered).
    std::string sendRaw(const std::string& bytes) {
        return beside([this, bytes] {
            const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // Copying at most one byte less than the buffer keeps the path zero-terminated,
            // because `address` starts zeroed.
            std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
            if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
                return std::string("no connection");
            size_t sent = 0;
            while (sent < bytes.size()) {
                // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE,
                // which would end the test process. Sending then stops, but the answer is still
                // read.
                const ssize_t count = ::send(descriptor, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (count <= 0) break;
                sent += static_cast<size_t>(count);
            }
            std::string answer;
            char buffer[64];
            ssize_t count;
            // Everything is read until the receiver closes its end.
            while ((count = ::recv(descriptor, buffer, sizeof(buffer), 0)) > 0)
                answer.append(buffer, static_cast<size_t>(count));
            ::close(descriptor);
            return answer;
        });
    }

    TemporaryFolder folder;
    // The "run" folder does not exist beforehand, so listen has to create it, and the test below
    // checks the folder at 0700 and the socket at 0600.
    const std::filesystem::path socket = folder / "run" / "open.sock";
    std::vector<HandoffRequest> received;
    // The handler records requests in arrival order for comparison.
    OpenHandoffReceiver::Handler handler = [this](const HandoffRequest& request) { received.push_back(request); };
};

TEST_F(OpenHandoffReceiverTest, PassesTheExistingRegularFilesInOrderWithTheirDuplicates) {
    OpenHandoffReceiver receiver(handler);
    ASSERT_EQ(receiver.listen(socket), OpenHandoffReceiver::Start::listening);
    EXPECT_EQ(fileMode(socket.parent_path()), 0700u);
    EXPECT_EQ(fileMode(socket), 0600u);
    writeFile(folder / "б запись.m4a", "");
    writeFile(folder / "a.m4a", "");
    std::filesystem::create_directory(folder / "папка");
    const auto b = (folder / "б запись.m4a").string(), a = (folder / "a.m4a").string();

    EXPECT_EQ(beside([&] {
                  // Of these six paths, the missing file, the folder and the bare name "a.m4a" are
                  // dropped. The remaining existing files keep their order and the repeated b,
                  // giving {b, a, b}.
                  return share::sendHandoff(socket, HandoffRequest::opening({b, (folder / "нет.wav").string(), a,
                                                                             (folder / "папка").string(), "a.m4a", b}));
              }),
              HandoffOutcome::accepted);
    EXPECT_EQ(beside([&] { return share::sendHandoff(socket, HandoffRequest::reopening()); }),
              HandoffOutcome::accepted);
    EXPECT_EQ(received, (std::vector<HandoffRequest>{HandoffRequest::opening({b, a, b}), HandoffRequest::reopening()}));
}

TEST_F(OpenHandoffReceiverTest, RefusesGarbageOversizeAndStrangersAndServesOn) {
    bool stranger = false;
    OpenHandoffReceiver receiver(handler, [&](qintptr descriptor) {
        // The peer-user lookup is replaced so the test can play another user (effective uid + 1)
        // without a second account. Otherwise it falls back to the real lookup.
        return stranger ? std::optional<uid_t>(::geteuid() + 1) : OpenHandoffReceiver::socketPeerUser(descriptor);
    });
    ASSERT_EQ(receiver.listen(socket), OpenHandoffReceiver::Start::listening);

    EXPECT_EQ(sendRaw("garbage\n"), "{\"ok\":false}\n");
    // A request longer than the maximum is refused with the same answer as garbage.
    EXPECT_EQ(sendRaw(std::string(share::maximumHandoffBytes + 10, 'x')), "{\"ok\":false}\n");
    EXPECT_EQ(sendRaw("{\"open\":"), "{\"ok\":false}\n");  // the line never ends: refused after 2 s
    stranger = true;
    // A stranger's connection is closed with no answer at all, and nothing reaches the handler.
    EXPECT_EQ(sendRaw("{\"reopen\":true}\n"), "");
    stranger = false;
    // After every refusal the receiver still serves, and only this one reopen is handed on.
    EXPECT_EQ(sendRaw("{\"reopen\":true}\n"), "{\"ok\":true}\n");
    EXPECT_EQ(received, std::vector<HandoffRequest>{HandoffRequest::reopening()});
}

TEST_F(OpenHandoffReceiverTest, TakesOverALeftSocketYieldsToALiveOneAndRefusesAnOpenFolder) {
    // The folder is created beforehand at 0700 so that it passes. The plain file standing at the
    // socket path is then replaced by the first listener.
    std::filesystem::create_directory(folder / "run");
    ::chmod((folder / "run").c_str(), 0700);
    writeFile(socket, "left behind");
    {
        OpenHandoffReceiver first(handler);
        ASSERT_EQ(first.listen(socket), OpenHandoffReceiver::Start::listening);
        OpenHandoffReceiver second(handler);
        // While the first receiver listens, a second one on the same path reports anotherInstance
        // instead of taking the socket over.
        EXPECT_EQ(second.listen(socket), OpenHandoffReceiver::Start::anotherInstance);
    }
    ::chmod((folder / "run").c_str(), 0755);
    OpenHandoffReceiver third(handler);
    EXPECT_EQ(third.listen(socket), OpenHandoffReceiver::Start::unavailable);
}

TEST_F(OpenHandoffReceiverTest, ThePeerOfASocketIsThisUser) {
    int pair[2];
    // Both ends of the pair belong to this process, so the peer user must be the effective uid.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_EQ(OpenHandoffReceiver::socketPeerUser(pair[0]), ::geteuid());
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(RecordingFiles, RecordingsAreKnownByContentTypeOrExtension) {
    const TemporaryFolder folder;
    writeFile(folder / "voice.m4a", "");
    writeFile(folder / "clip.MP4", "");
    writeFile(folder / "no extension", std::string("RIFF\x24\0\0\0WAVEfmt ", 16));
    writeFile(folder / "notes.txt", "просто текст");
    writeFile(folder / "speech.OPUS", "");
    writeFile(folder / "report.pdf", "%PDF-1.4");
    const std::vector<std::filesystem::path> files = {folder / "voice.m4a",    folder / "clip.MP4",
                                                      folder / "no extension", folder / "notes.txt",
                                                      folder / "speech.OPUS",  folder / "report.pdf"};
    // The upper-case extensions .MP4 and .OPUS are kept, and the file with no extension is kept by
    // its content. The text and PDF files are dropped, and the order is unchanged.
    EXPECT_EQ(recordingsAmong(files),
              (std::vector<std::filesystem::path>{folder / "voice.m4a", folder / "clip.MP4", folder / "no extension",
                                                  folder / "speech.OPUS"}));
}

}  // namespace
}  // namespace lorvane::testing
