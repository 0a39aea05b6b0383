/*
 * Checks that a page full of links to a local counting server and to local files still prints, but
 * makes no request and reads no file. FileWatch uses inotify to tell whether a given file was
 * opened or read after the watch began. The single test writes a secret file, builds a page that
 * points images, styles, scripts, frames and fetches at the server and at that file, then renders
 * it to PDF. It then checks the printed text, the server's request count and the watch.
 */
#include "CountingServer/CountingServer.h"
#include "PDFRenderFixture.h"

#include <array>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using testing::PDFRendererTest;

// Whether anyone opened or read a file since the watch began.
class FileWatch {
public:
    // The descriptor is non-blocking, so touched() returns at once instead of waiting for an event
    // that never comes.
    explicit FileWatch(const std::filesystem::path& file) : descriptor_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(descriptor_, 0);
        EXPECT_GE(::inotify_add_watch(descriptor_, file.c_str(), IN_OPEN | IN_ACCESS), 0);
    }
    ~FileWatch() { ::close(descriptor_); }
    // Any queued open or access event makes read return a positive byte count. With no event, the
    // non-blocking read returns -1 instead, so the result is false.
    bool touched() const {
        std::array<char, 4096> events{};
        return ::read(descriptor_, events.data(), events.size()) > 0;
    }

private:
    int descriptor_;
};

TEST_F(PDFRendererTest, TheHostilePageFetchesNothingAndReadsNoFileButIsStillPrinted) {
    testing::CountingServer server;
    const auto secret = folder_ / "secret.txt";
    testing::writeFile(secret, "not for the page");
    const std::string remote = server.baseURL();
    const std::string body =
        "<h1>Печать</h1>"
        "<img src=\"" +
        remote +
        "/x.png\">"
        "<link rel=\"stylesheet\" href=\"" +
        remote +
        "/style.css\">"
        "<script src=\"" +
        remote +
        "/script.js\"></script>"
        "<iframe src=\"file://" +
        secret.string() +
        "\"></iframe>"
        "<iframe src=\"file:///etc/hostname\"></iframe>"
        "<iframe src=\"" +
        remote +
        "/frame.html\"></iframe>"
        "<script>fetch('" +
        remote +
        "/fetch').catch(() => {});"
        "new Image().src = '" +
        remote +
        "/beacon.gif';"
        "fetch('file://" +
        secret.string() + "').catch(() => {});</script>";
    // The watch starts only after the secret was written, so the test's own write never counts as
    // a touch.
    const FileWatch watch(secret);
    const auto pdf = folder_ / "hostile.pdf";
    const auto outcome = testing::renderPDF(renderer(), testing::htmlPage("", body), pdf);
    ASSERT_EQ(outcome.errorText(), "");
    EXPECT_NE(testing::pdfText(pdf).find("Печать"), std::string::npos);
    // The server counts every request it gets, for the images, the stylesheet, the scripts, the
    // frame, the fetch and the beacon alike, so one stray load makes this non-zero.
    EXPECT_EQ(server.requests(), 0);
    EXPECT_FALSE(watch.touched()) << "the page read a file it was not given";
}

}  // namespace
}  // namespace lorvane
