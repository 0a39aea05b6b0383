/*
 * Tests PDFBridge, a static entry point that hands an HTML string and a destination path to a
 * render handler installed with setRenderHandler. render runs that handler on the main queue and
 * reports its outcome as a std::exception_ptr, either to a callback or through a returned future.
 * With no handler installed it reports PDFBridgeError instead. The fixture clears the handler and
 * drains the main queue after each test, so one test's handler or queued work cannot reach the
 * next.
 */
#include "LorvaneCore/PDF/PDFBridge.h"
#include "Platform/Concurrency/MainQueue.h"

#include <thread>

#include <gtest/gtest.h>

using namespace lorvane;
namespace fs = std::filesystem;

namespace {

// A distinct exception type lets the tests see that a handler's error arrives as itself, not
// wrapped.
struct RenderFailed : std::runtime_error {
    RenderFailed() : std::runtime_error("layout failed") {}
};

// Runs the main queue on this thread until the future is ready.
template <typename Future>
void pumpUntilReady(Future& future) {
    // Polls the future without blocking while the queue runs, and fails the test if the future is
    // not ready within ten seconds.
    ASSERT_TRUE(platform::defaultRunLoopMainQueue().runUntil(
        [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        std::chrono::seconds(10)));
}

class PDFBridgeTest : public ::testing::Test {
protected:
    // Resetting to an empty handler makes isAvailable false again for the next test.
    void TearDown() override {
        PDFBridge::setRenderHandler({});
        platform::defaultRunLoopMainQueue().drain();
    }
};

}  // namespace

TEST_F(PDFBridgeTest, WithoutAHandlerRenderingFailsWithTheBridgeError) {
    EXPECT_FALSE(PDFBridge::isAvailable());
    std::exception_ptr outcome;
    bool reported = false;
    PDFBridge::render("<html></html>", "/tmp/x.pdf", [&](std::exception_ptr error) {
        outcome = error;
        reported = true;
    });
    // Runs whatever render queued, so the callback has been given its outcome before the checks.
    platform::defaultRunLoopMainQueue().drain();
    ASSERT_TRUE(reported);
    ASSERT_TRUE(outcome);
    try {
        std::rethrow_exception(outcome);
    } catch (const PDFBridgeError& error) {
        EXPECT_STREQ(PDFBridgeError::domain, "PDFBridge");
        EXPECT_EQ(error.code(), 1);
        EXPECT_STREQ(error.what(), "PDF собирается только при запущенном приложении");
    } catch (...) {
        FAIL() << "another error";
    }
}

TEST_F(PDFBridgeTest, HandlerGetsExactlyTheRequestOnTheMainQueueAndItsOutcomeComesBack) {
    const std::thread::id mainThread = std::this_thread::get_id();
    std::string seenHtml;
    fs::path seenDestination;
    std::thread::id handlerThread;
    std::thread reporter;
    // The handler keeps the completion and calls it from another thread after returning, so the
    // bridge must accept an outcome that arrives late and off the main queue.
    PDFBridge::setRenderHandler([&](const std::string& html, const fs::path& destination, PDFBridge::Completion done) {
        seenHtml = html;
        seenDestination = destination;
        handlerThread = std::this_thread::get_id();
        // Asynchronous: the outcome arrives later from elsewhere.
        reporter = std::thread([done] { done(nullptr); });
    });
    EXPECT_TRUE(PDFBridge::isAvailable());

    const std::string html = "<html><body>Привет, «мир» &amp; \"всё\"</body></html>";
    const fs::path destination = "/tmp/Отчёт за март.pdf";
    // The caller blocks in get() on a worker thread while this thread pumps the main queue;
    // without the pumping the handler would never run.
    std::future<void> outcome = std::async(std::launch::async, [&] { PDFBridge::render(html, destination).get(); });
    pumpUntilReady(outcome);
    // Joined before the std::thread object is destroyed, since destroying a joinable thread
    // terminates the program.
    reporter.join();
    EXPECT_NO_THROW(outcome.get());
    EXPECT_EQ(seenHtml, html);
    EXPECT_EQ(seenDestination, destination);
    // The handler ran on the thread that pumps the main queue, not on the caller's worker thread.
    EXPECT_EQ(handlerThread, mainThread);
}

TEST_F(PDFBridgeTest, HandlerErrorReachesTheCallerUnchanged) {
    PDFBridge::setRenderHandler([](const std::string&, const fs::path&, PDFBridge::Completion done) {
        done(std::make_exception_ptr(RenderFailed()));
    });
    std::future<void> outcome = PDFBridge::render("<p/>", "/tmp/a.pdf");
    pumpUntilReady(outcome);
    EXPECT_THROW(outcome.get(), RenderFailed);

    // A handler that throws instead of reporting replaces the first one.
    PDFBridge::setRenderHandler(
        [](const std::string&, const fs::path&, PDFBridge::Completion) { throw RenderFailed(); });
    // A handler that throws rather than calling done still fails the future with its own
    // exception.
    outcome = PDFBridge::render("<p/>", "/tmp/a.pdf");
    pumpUntilReady(outcome);
    EXPECT_THROW(outcome.get(), RenderFailed);
}
