#include "Lorvane/UI/Onboarding/ModelStatusArea.h"
#include "Lorvane/UI/Onboarding/ModelStep.h"
#include "Lorvane/UI/Onboarding/OnboardingFixture.h"
#include "Lorvane/UI/Onboarding/OnboardingView.h"
#include "Lorvane/UI/RootView.h"
#include "Lorvane/UI/Widgets/LPText.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace lorvane::testing {
namespace {

using Kind = EngineReadiness::Kind;

// The model page over the scripted host, with every value it receives noted
// in order, and a counting main queue in place of the Qt bridge.
class ModelStepTest : public OnboardingTest {
protected:
    ModelStepTest() { platform::installMainQueue(mainQueue); }
    ~ModelStepTest() override {
        page.reset();
        QtMainQueue::install();
    }

    ModelStep& makePage() {
        page = std::make_unique<ModelStep>(localizer, *host, [this](int64_t step) { advanced.push_back(step); });
        QObject::connect(page.get(), &ModelStep::readinessChanged, [this] { received.push_back(page->readiness()); });
        page->resize(1000, 560);
        return *page;
    }
    void showPage() {
        if (!page) makePage();
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    }
    // Records what the host publishes, from before the page is made.
    void watchHost() {
        host->observe([this](const EngineReadiness& value) {
            std::lock_guard lock(publishedMutex);
            published.push_back(value);
        });
    }
    std::vector<EngineReadiness> hostPublished() {
        std::lock_guard lock(publishedMutex);
        return published;
    }
    // A late download report from a thread of the engine's, as a real download would make.
    void report(double fraction) {
        std::thread([&] { engine->lateDownload(fraction); }).join();
        ASSERT_TRUE(waitFor([&] { return host->readiness() == EngineReadiness::downloading(fraction); }));
    }

    std::shared_ptr<CountingMainQueue> mainQueue = std::make_shared<CountingMainQueue>();
    std::unique_ptr<ModelStep> page;
    std::vector<EngineReadiness> received;
    std::vector<int64_t> advanced;
    std::mutex publishedMutex;
    std::vector<EngineReadiness> published;
};

TEST_F(ModelStepTest, ShowingThePageStartsOnePreparationAndMirrorsEveryValueInOrder) {
    engine->fractions = {0.25, 0.5, 1.0};
    engine->verifications = {{1, 2}, {2, 2}};
    watchHost();
    // The reports wait until the shown page has registered, so it sees every download value.
    engine->prepareGate.close();
    showPage();
    ASSERT_TRUE(waitFor([&] { return engine->prepareGate.someoneWaits(); }));
    engine->prepareGate.open();
    ASSERT_TRUE(waitFor([&] { return page->readiness().isReady(); }));
    EXPECT_EQ(engine->prepareCount(), 1);
    EXPECT_EQ(page->status()->readiness(), EngineReadiness::ready());

    // What the page received is what the host published from the moment it
    // registered. The host calls its observers one after another, in no set
    // order, so the value the page shows may not have reached the other yet.
    ASSERT_TRUE(waitFor([&] {
        const std::vector<EngineReadiness> values = hostPublished();
        return !values.empty() && values.back().isReady();
    }));
    const std::vector<EngineReadiness> all = hostPublished();
    ASSERT_FALSE(received.empty());
    const auto from = std::find(all.begin(), all.end(), received.front());
    ASSERT_NE(from, all.end());
    EXPECT_EQ(received, std::vector<EngineReadiness>(from, all.end()));
    EXPECT_EQ(all.back(), EngineReadiness::ready());
    EXPECT_GE(
        std::count_if(received.begin(), received.end(), [](auto& value) { return value.kind == Kind::downloading; }),
        3);

    // Shown again, and a second page on the same host: no new preparation.
    page->hide();
    EXPECT_FALSE(page->observerID());
    showPage();
    EXPECT_TRUE(page->observerID());
    ModelStep second(localizer, *host, {});
    second.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&second));
    ASSERT_TRUE(waitFor([&] { return second.readiness().isReady(); }));
    EXPECT_EQ(engine->prepareCount(), 1);
}

TEST_F(ModelStepTest, APageOnAHostAlreadyPreparingJoinsItAndNextMovesOnWhileItGoesOn) {
    engine->prepareGate.close();
    host->start();
    ASSERT_TRUE(waitFor([&] { return engine->prepareGate.someoneWaits(); }));
    settings.setOnboardingStep(1);
    RootView root(model(), settings.onboardingStep(),
                  RootViewServices{.library = {}, .onboarding = onboardingServices()});
    root.resize(1000, 660);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    auto* flow = qobject_cast<OnboardingView*>(root.content());
    ASSERT_NE(flow, nullptr);
    auto* step = qobject_cast<ModelStep*>(flow->page());
    ASSERT_NE(step, nullptr);
    ASSERT_TRUE(waitFor([&] { return step->readiness() == EngineReadiness::loading(); }));
    ASSERT_TRUE(step->nextButton()->isEnabled());

    QTest::mouseClick(step->nextButton(), Qt::LeftButton);
    EXPECT_EQ(settings.onboardingStep(), 2);
    ASSERT_TRUE(waitFor([&] {
        const auto* next = qobject_cast<OnboardingView*>(root.content());
        return next && next->step() == 2;
    }));
    // The page has gone and took its registration with it; the preparation goes on.
    const int posts = mainQueue->posts;
    engine->prepareGate.open();
    ASSERT_TRUE(waitFor([&] { return host->readiness().isReady(); }));
    EXPECT_EQ(mainQueue->posts, posts);
    EXPECT_EQ(engine->prepareCount(), 1);
}

TEST_F(ModelStepTest, AHiddenOrDestroyedPagePostsNothingMoreAndIgnoresWhatWasOnItsWay) {
    engine->prepareGate.close();
    showPage();
    ASSERT_TRUE(waitFor([&] { return engine->prepareGate.someoneWaits(); }));
    ASSERT_TRUE(waitFor([&] { return page->readiness() == EngineReadiness::loading(); }));

    // A value on its way when the page is hidden is dropped; later ones are not even posted.
    mainQueue->hold();
    int posts = mainQueue->posts;
    report(0.3);
    EXPECT_EQ(mainQueue->posts, posts + 1);
    page->hide();
    mainQueue->release();
    mainQueue->runHandedOn();
    EXPECT_EQ(page->readiness(), EngineReadiness::loading());
    EXPECT_EQ(page->status()->readiness(), EngineReadiness::loading());
    posts = mainQueue->posts;
    report(0.4);
    EXPECT_EQ(mainQueue->posts, posts);

    // The same for a destroyed page.
    showPage();
    ASSERT_TRUE(waitFor([&] { return page->readiness() == EngineReadiness::downloading(0.4); }));
    mainQueue->hold();
    report(0.5);
    page.reset();
    mainQueue->release();
    mainQueue->runHandedOn();
    posts = mainQueue->posts;
    report(0.6);
    EXPECT_EQ(mainQueue->posts, posts);
}

TEST_F(ModelStepTest, TryAgainStartsANewPreparationOnlyAfterAFailure) {
    engine->failure = "модель не скачалась";
    showPage();
    ASSERT_TRUE(waitFor([&] { return page->readiness().kind == Kind::failed; }));
    EXPECT_EQ(page->status()->failure()->text(), "модель не скачалась");
    ASSERT_TRUE(page->status()->retryButton()->isVisible());
    EXPECT_EQ(engine->prepareCount(), 1);

    engine->failure.reset();
    engine->prepareGate.close();
    received.clear();
    QTest::mouseClick(page->status()->retryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return engine->prepareGate.someoneWaits(); }));
    ASSERT_TRUE(waitFor([&] { return page->readiness() == EngineReadiness::loading(); }));
    EXPECT_EQ(received, (std::vector<EngineReadiness>{EngineReadiness::idle(), EngineReadiness::loading()}));
    EXPECT_EQ(engine->prepareCount(), 2);

    // The host is not failed now: another click changes nothing.
    page->status()->retryButton()->click();
    engine->prepareGate.open();
    ASSERT_TRUE(waitFor([&] { return page->readiness().isReady(); }));
    EXPECT_EQ(engine->prepareCount(), 2);
}

// How one burst went: the GUI thread's longest pause, and how long after the
// burst's end its last value showed.
struct BurstRun {
    qint64 longestGap = 0;
    qint64 lastValueLatency = 0;
};

TEST_F(ModelStepTest, ABurstOfTenThousandValuesReachesThePageInOrderUpToTheLast) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> burst;
    for (int i = 1; i <= 10000; ++i) burst.push_back(i / 10000.0);

    const auto run = [&]() -> std::optional<BurstRun> {
        auto calls = std::make_shared<std::vector<std::string>>();
        auto burstEngine = std::make_shared<ScriptedEngine>(calls);
        burstEngine->fractions = burst;
        burstEngine->reportsFromOwnThreads = false;
        burstEngine->prepareGate.close();
        burstEngine->warmUpGate.close();
        auto burstHost = SpeechEngineHost::create(burstEngine, []() -> std::shared_ptr<SpeechDetector> {
            throw std::runtime_error("no detector in these tests");
        });
        std::vector<EngineReadiness> values;
        std::optional<Clock::time_point> shown;
        ModelStep burstPage(localizer, *burstHost, {});
        QObject::connect(&burstPage, &ModelStep::readinessChanged, [&] {
            values.push_back(burstPage.readiness());
            if (burstPage.readiness() == EngineReadiness::warmingUp()) shown = Clock::now();
        });
        burstPage.resize(1000, 560);
        burstPage.show();
        const bool held = QTest::qWaitForWindowExposed(&burstPage) &&
                          waitFor([&] { return burstPage.readiness() == EngineReadiness::loading(); });
        QTest::qWait(100);

        // The GUI thread's pulse: the longest pause between two ticks of a 10-ms timer.
        QTimer probe;
        QElapsedTimer sinceTick;
        qint64 longestGap = 0;
        QObject::connect(&probe, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
        // The burst ends when the engine has made its last report and waits in the warm-up.
        std::atomic<bool> stop{false};
        std::optional<Clock::time_point> burstEnd;
        std::thread watcher([&] {
            while (!stop && !burstEngine->warmUpGate.someoneWaits())
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            burstEnd = Clock::now();
        });
        sinceTick.start();
        probe.start(10);
        burstEngine->prepareGate.open();
        const bool arrived = held && waitFor([&] { return shown.has_value(); });
        QTest::qWait(30);
        probe.stop();
        stop = true;
        watcher.join();
        burstEngine->warmUpGate.open();
        burstPage.hide();
        if (!arrived) {
            ADD_FAILURE() << "the burst's last value never showed";
            return std::nullopt;
        }

        // Every report reached the page, in order, the last one included.
        std::vector<double> fractions;
        for (const EngineReadiness& value : values)
            if (value.kind == Kind::downloading) fractions.push_back(value.fraction);
        EXPECT_EQ(fractions, burst);
        EXPECT_EQ(burstPage.status()->readiness(), EngineReadiness::warmingUp());
        return BurstRun{longestGap, std::chrono::duration_cast<std::chrono::milliseconds>(*shown - *burstEnd).count()};
    };

    // How long the GUI thread paused and how soon the last value showed are
    // noted with the result, not asserted: on a shared machine they measure
    // the machine as much as the page.
    const std::optional<BurstRun> result = run();
    ASSERT_TRUE(result);
    RecordProperty("longestGuiPauseMs", static_cast<int>(result->longestGap));
    RecordProperty("lastValueLatencyMs", static_cast<int>(result->lastValueLatency));
}

}  // namespace
}  // namespace lorvane::testing
