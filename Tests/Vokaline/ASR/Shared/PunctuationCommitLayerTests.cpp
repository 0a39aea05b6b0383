/*
 * Tests PunctuationCommitLayer from several angles. Partial text is split at its last mark into
 * committed and ghost text. End-of-utterance, manual commit and reset each emit an update. A
 * debounce timer commits the latest ghost after a quiet period. Timers run on the shared
 * TimerQueue thread and stop with their layer. Timeouts that cannot be waited for are refused.
 * Updates are collected through Received, whose callback may run on the timer thread as well as on
 * the test thread.
 */
#include "Platform/Concurrency/TimerQueue.h"
#include "Support/Eventually.h"
#include "Vokaline/ASR/Shared/PunctuationCommitLayer.h"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::eventually;

namespace {

// The three sentence-ending marks that most layers here are built with.
const std::set<std::string> marks = {".", "?", "!"};
// Seconds, so 50 ms; the elapsed-time check in the debounce test uses the same 50 ms.
constexpr double debounce = 0.05;

// Every update the callback received, in order.
struct Received {
    // Guards updates, because timer commits arrive on the timer queue's thread while the test
    // thread reads.
    std::mutex mutex;
    std::vector<CommitLayerUpdate> updates;

    // The lambda captures this, so the Received must outlive every call the layer makes to the
    // callback.
    PunctuationCommitLayer::UpdateCallback callback() {
        return [this](const CommitLayerUpdate& update) {
            std::lock_guard lock(mutex);
            updates.push_back(update);
        };
    }
    // Returns a copy taken under the lock, so callers can index it without holding the mutex.
    std::vector<CommitLayerUpdate> all() {
        std::lock_guard lock(mutex);
        return updates;
    }
};

// Each entry under /proc/self/task is one thread of this process, so the count is the process's
// current thread count on Linux.
size_t threadCount() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

}  // namespace

// Each case uses a fresh layer with a 60-second timeout, so no timer commit can interfere.
// Committed text runs through the white space after the last mark and keeps it as is, so "Hi!
// there" keeps three spaces. A text that ends on a mark gets one space added ("Done." becomes
// "Done. "). The reason names the last mark found, "!" for "One. Two? Three! four". Without a mark
// nothing is committed and the reason is empty.
TEST(PunctuationCommitLayer, PartialTextsCommitUpToTheLastMark) {
    struct Case {
        std::string text;
        std::string committed;
        std::string ghost;
        std::optional<CommitReason> reason;
    };
    const std::vector<Case> cases = {
        {"Hello world. How are", "Hello world. ", "How are", CommitReason::punctuation(".")},
        {"Hi!   there", "Hi!   ", "there", CommitReason::punctuation("!")},
        {"Done.", "Done. ", "", CommitReason::punctuation(".")},
        {"One. Two? Three! four", "One. Two? Three! ", "four", CommitReason::punctuation("!")},
        {"Line.\nNext", "Line.\n", "Next", CommitReason::punctuation(".")},
        {"no mark at all", "", "no mark at all", std::nullopt},
        {"", "", "", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto layer = PunctuationCommitLayer::create(60, marks, true);
        Received received;
        layer->setUpdateCallback(received.callback());
        const CommitLayerUpdate update = layer->processPartialText(c.text);
        EXPECT_EQ(update.committedText, c.committed) << c.text;
        EXPECT_EQ(update.ghostText, c.ghost) << c.text;
        // The total text is the committed part followed by the ghost in every case.
        EXPECT_EQ(update.totalText, c.committed + c.ghost);
        EXPECT_EQ(update.lastCommitReason, c.reason) << c.text;
        // Exactly one update has reached the callback by the time processPartialText returns, so
        // the callback runs synchronously inside the call.
        ASSERT_EQ(received.all().size(), 1u);  // before the call returned
        EXPECT_EQ(received.all()[0].totalText, update.totalText);
    }

    // Marks match their canonically equivalent forms.
    const auto decomposed = PunctuationCommitLayer::create(60, {"e\u0301"}, false);
    // The mark is configured as "e" plus a combining acute accent, and it matches the precomposed
    // "é" in the text. The reason reports the mark as it appears in the text, not as configured.
    const CommitLayerUpdate update = decomposed->processPartialText("caf\u00e9 au lait");
    EXPECT_EQ(update.committedText, "caf\u00e9 ");
    EXPECT_EQ(update.lastCommitReason, CommitReason::punctuation("\u00e9"));
}

// Covers joining across commits. After "First part. " the next text is appended directly. After a
// letter, a space is put in first.
TEST(PunctuationCommitLayer, EndOfUtteranceManualCommitAndReset) {
    const auto layer = PunctuationCommitLayer::create(60, marks, true);
    Received received;
    layer->setUpdateCallback(received.callback());

    layer->processPartialText("First part. second");
    CommitLayerUpdate update = layer->processEOU();
    EXPECT_EQ(update.committedText, "First part. second");  // already ends in white space: no space added
    EXPECT_EQ(update.ghostText, "");
    EXPECT_EQ(update.lastCommitReason, CommitReason::endOfUtterance());

    layer->processPartialText("third");
    update = layer->manualCommit();
    EXPECT_EQ(update.committedText, "First part. second third");  // a space after the letter
    EXPECT_EQ(update.lastCommitReason, CommitReason::manualCommit());

    // With no ghost left, end of utterance still emits an update carrying its reason.
    update = layer->processEOU();  // nothing to commit, the reason is still given
    EXPECT_EQ(update.totalText, "First part. second third");
    EXPECT_EQ(update.lastCommitReason, CommitReason::endOfUtterance());

    layer->reset();
    // The newline after the mark is committed with it, so the ghost that follows joins without an
    // added space.
    layer->processPartialText("Ends in a break.\n");
    layer->processPartialText("ghost");
    EXPECT_EQ(layer->processEOU().committedText, "Ends in a break.\nghost");

    // The layer's 60-second timeout gives no timer commit a chance to run here, so only the test
    // thread touches the list.
    received.updates.clear();
    // Reset itself emits one update with empty text and no reason.
    layer->reset();
    const auto updates = received.all();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].totalText, "");
    EXPECT_EQ(updates[0].lastCommitReason, std::nullopt);
}

// Each partial text emits one update at once, so there are two. The third update is the timer's
// commit of the latest ghost, "second guess", no sooner than 50 ms later. The second partial
// replaced the first timer, so waiting 150 ms more must not bring a fourth update.
TEST(PunctuationCommitLayer, TheDebounceTimerCommitsTheLatestGhostOnce) {
    const auto layer = PunctuationCommitLayer::create(debounce, marks, true);
    Received received;
    layer->setUpdateCallback(received.callback());
    const auto started = std::chrono::steady_clock::now();
    layer->processPartialText("first guess");
    layer->processPartialText("second guess");
    ASSERT_TRUE(eventually([&] { return received.all().size() == 3; }));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(50));
    const auto timed = received.all()[2];
    EXPECT_EQ(timed.committedText, "second guess");
    EXPECT_EQ(timed.ghostText, "");
    EXPECT_EQ(timed.lastCommitReason, CommitReason::debounceTimeout());
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(received.all().size(), 3u);  // the first timer was invalidated

    // An empty ghost, or a layer that does not commit on timeout, commits nothing.
    for (const bool commitOnTimeout : {true, false}) {
        const auto quiet = PunctuationCommitLayer::create(debounce, marks, commitOnTimeout);
        Received none;
        quiet->setUpdateCallback(none.callback());
        quiet->processPartialText(commitOnTimeout ? "" : "never committed");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(none.all().size(), 1u);
    }
}

// Twenty layers with 0.5-second timers pending must not raise the thread count. Dropping all of
// them before the timers are due must leave only the twenty immediate updates.
TEST(PunctuationCommitLayer, TimersShareOneThreadAndEndWithTheirLayer) {
    // Creating the shared queue first puts its thread into threadsBefore, so the later count
    // compares like with like.
    platform::TimerQueue::shared();  // its thread is counted before
    const size_t threadsBefore = threadCount();
    std::atomic<int> calls = 0;
    std::vector<std::shared_ptr<PunctuationCommitLayer>> layers;
    for (int i = 0; i < 20; ++i) {
        layers.push_back(PunctuationCommitLayer::create(0.5, marks, true));
        layers.back()->setUpdateCallback([&](const CommitLayerUpdate&) { ++calls; });
        layers.back()->processPartialText("pending");
    }
    EXPECT_LE(threadCount(), threadsBefore) << "no thread per timer";
    layers.clear();
    // 700 ms is past every 0.5-second deadline, so a timer still tied to a dropped layer would
    // have raised calls above 20.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(calls, 20) << "a dropped layer's timer never commits";

    // The timer's own commit may hold the last owner: the layer then ends on
    // the timer's thread, which goes on serving the others.
    auto layer = PunctuationCommitLayer::create(0.01, marks, true);
    std::atomic<bool> inTimer = false;
    std::atomic<bool> released = false;
    layer->setUpdateCallback([&](const CommitLayerUpdate& update) {
        // Skips the immediate update from processPartialText, so only the timer's commit blocks.
        if (update.lastCommitReason != CommitReason::debounceTimeout()) return;
        inTimer = true;
        // Holds the timer thread inside the commit until the test has dropped its own reference.
        eventually([&] { return released.load(); });
    });
    layer->processPartialText("last words");
    ASSERT_TRUE(eventually([&] { return inTimer.load(); }));
    std::weak_ptr<PunctuationCommitLayer> watched = layer;
    // Dropping the test's reference while the commit is blocked leaves the timer's commit as the
    // last owner, so the layer is destroyed on the timer thread once it is released.
    layer.reset();
    released = true;
    EXPECT_TRUE(eventually([&] { return watched.expired(); }));
    // A new layer still receives its immediate update and its timer commit (2 updates), so the
    // shared thread kept serving after destroying the last layer.
    const auto next = PunctuationCommitLayer::create(0.01, marks, true);
    Received received;
    next->setUpdateCallback(received.callback());
    next->processPartialText("still served");
    EXPECT_TRUE(eventually([&] { return received.all().size() == 2; }));
}

// Refused: negative, NaN, infinite, and 18446744073.709553 seconds. The last one is at or above
// 2^64 ns, which is about 18446744073.709552 s. ADD_FAILURE is reached only when create does not
// throw. Only the -1.0 case has its whole message checked, which shows how the value is printed.
TEST(PunctuationCommitLayer, RefusesATimeoutItCannotWaitFor) {
    for (const double timeout : std::vector<double>{-1.0, NAN, INFINITY, 18446744073.709553}) {
        try {
            PunctuationCommitLayer::create(timeout, marks, true);
            ADD_FAILURE() << timeout;
        } catch (const PunctuationCommitLayerError& error) {
            EXPECT_EQ(error.kind(), PunctuationCommitLayerError::Kind::invalidDebounceTimeout);
            EXPECT_TRUE(
                std::string(error.what())
                    .starts_with("debounceTimeout must be finite, not negative and below 2^64 nanoseconds, got "));
            if (timeout == -1.0) {
                EXPECT_EQ(std::string(error.what()),
                          "debounceTimeout must be finite, not negative and below 2^64 nanoseconds, got -1.0");
            }
        }
    }
    // Zero is allowed, as is 18446744073.0 seconds, just under the 2^64-nanosecond limit.
    EXPECT_NO_THROW(PunctuationCommitLayer::create(0, marks, true));
    EXPECT_NO_THROW(PunctuationCommitLayer::create(18446744073.0, marks, true));
}
