/*
 * Exercises SpeechEngineHost against a ScriptedEngine whose scripted fractions, verification
 * steps, failure and gates decide how preparation unfolds. Preparation runs prepare, then the
 * detector factory, then warmUp, and each readiness step is published to observers. ready() waits
 * for that sequence and speechDetector() hands out the loaded detector. Gates hold one step open
 * so a test can inspect the host mid-preparation from its own thread, and eventually() polls until
 * a background step shows. The shared calls log and the captured log lines show what ran and in
 * what order.
 */
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Speech/SpeechEngineHost.h"
#include "Speech/ScriptedSpeechEngine.h"
#include "Speech/SpeechTestSupport.h"
#include "Vokaline/VAD/VadManager.h"
#include "Vokaline/VAD/VadTestSupport.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

using namespace lorvane;
using lorvane::testing::eventually;
using lorvane::testing::ScriptedEngine;
using ReadinessKind = EngineReadiness::Kind;

namespace {

class HostTest : public ::testing::Test {
protected:
    // The factory appends "detector" to the same calls log as the engine before it may throw, so
    // call order shows the detector attempt even when it fails; with detectorFails it throws,
    // otherwise it builds a VadSpeechDetector over the scripted VAD model.
    std::shared_ptr<SpeechEngineHost> makeHost(bool detectorFails = false) {
        return SpeechEngineHost::create(engine, [this, detectorFails]() -> std::shared_ptr<SpeechDetector> {
            engine->record("detector");
            if (detectorFails) throw std::runtime_error("no detector model");
            return std::make_shared<VadSpeechDetector>(std::make_shared<vokaline::VadManager>(
                vokaline::VadConfig::defaultConfig(), lorvane::testing::scriptedVadModel()));
        });
    }
    // Records every published value.
    platform::UUID watch(SpeechEngineHost& host) {
        // The callback can fire while preparation runs in the background, so it appends under
        // mutex, the same lock published() takes for its snapshot.
        return host.observe([this](const EngineReadiness& value) {
            std::lock_guard lock(mutex);
            seen.push_back(value);
        });
    }
    // Returns a copy, so an assertion never sees the vector grow under it.
    std::vector<EngineReadiness> published() {
        std::lock_guard lock(mutex);
        return seen;
    }
    // Polls through eventually() because the kind changes on a background step; true once
    // readiness() reports kind.
    bool reaches(SpeechEngineHost& host, ReadinessKind kind) {
        return eventually([&] { return host.readiness().kind == kind; });
    }

    // Shared with the engine, so prepare, warmUp and the factory's "detector" entries land in one
    // ordered list.
    std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>(calls);
    std::mutex mutex;
    std::vector<EngineReadiness> seen;
    // Collects the log messages written during the test for the VAD log assertions.
    LogCapture captured;
};

}  // namespace

TEST_F(HostTest, PublishesEachStepOnceInOrder) {
    // Fractions 0.25, 0.25, 1.0 yield only downloading(0.25) and downloading(1.0), and
    // verifications {1,2},{1,2},{2,2} only verifying(1,2) and verifying(2,2): a repeated step is
    // published once.
    engine->fractions = {0.25, 0.25, 1.0};
    engine->verifications = {{1, 2}, {1, 2}, {2, 2}};
    auto host = makeHost();
    watch(*host);
    // observe() reports the current value at once, so before start() the only entry is idle.
    EXPECT_EQ(published(), std::vector<EngineReadiness>{EngineReadiness::idle()}) << "called at once";

    host->start();
    // A second start() adds no preparation, which prepareCount() of 1 confirms below.
    host->start();
    // ready() blocks until warm-up has finished and then returns the engine the host was created
    // with.
    EXPECT_EQ(host->ready(), engine);
    const std::vector<EngineReadiness> expected = {
        EngineReadiness::idle(),           EngineReadiness::loading(),       EngineReadiness::downloading(0.25),
        EngineReadiness::downloading(1.0), EngineReadiness::verifying(1, 2), EngineReadiness::verifying(2, 2),
        EngineReadiness::warmingUp(),      EngineReadiness::ready(),
    };
    EXPECT_EQ(published(), expected);
    EXPECT_EQ(*calls, (std::vector<std::string>{"prepare", "detector", "warmUp"}));
    EXPECT_EQ(engine->prepareCount(), 1);
    // The load-time line must give seconds with exactly two decimals, such as 0.37.
    EXPECT_TRUE(lorvane::testing::anyLineMatches(captured.messages(), R"(VAD: загружен за \d+\.\d\d с)"));
    ASSERT_NE(host->speechDetector(), nullptr);

    // Late registration while ready hears ready once; retry() changes nothing now.
    std::vector<EngineReadiness> late;
    host->observe([&](const EngineReadiness& value) { late.push_back(value); });
    // retry() does nothing while the host is ready: no new prepare, and the late observer hears no
    // extra step.
    host->retry();
    EXPECT_EQ(late, std::vector<EngineReadiness>{EngineReadiness::ready()});
    EXPECT_EQ(engine->prepareCount(), 1);

    // isWorking() holds for in-progress steps such as downloading, not for the end states ready
    // and failed; verifying values compare their counts.
    EXPECT_TRUE(EngineReadiness::downloading(0.5).isWorking());
    EXPECT_FALSE(EngineReadiness::ready().isWorking());
    EXPECT_FALSE(EngineReadiness::failed("x").isWorking());
    EXPECT_NE(EngineReadiness::verifying(1, 2), EngineReadiness::verifying(2, 2));
}

TEST_F(HostTest, WaitersGetTheEngineOnlyAfterTheWarmUp) {
    engine->warmUpGate.close();
    auto host = makeHost();
    // No start() here: ready() itself begins preparation, and both concurrent callers share that
    // single run.
    auto first = std::async(std::launch::async, [&] { return host->ready(); });
    auto second = std::async(std::launch::async, [&] { return host->ready(); });
    // A waiter on the gate means warmUp has been entered, so readiness must already be warmingUp.
    ASSERT_TRUE(eventually([&] { return engine->warmUpGate.someoneWaits(); }));
    EXPECT_EQ(host->readiness(), EngineReadiness::warmingUp());
    // Both callers stay blocked while warmUp is held; the 20 ms wait only shows they have not
    // returned yet.
    EXPECT_EQ(first.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    engine->warmUpGate.open();
    EXPECT_EQ(first.get(), engine);
    EXPECT_EQ(second.get(), engine);
    EXPECT_EQ(engine->prepareCount(), 1);
}

TEST_F(HostTest, AFailureIsKeptUntilRetried) {
    // With failure set, prepare throws this message, which ready() rethrows and failed() keeps.
    engine->failure = "модель не скачалась";
    auto host = makeHost();
    watch(*host);
    EXPECT_THROW(host->ready(), std::runtime_error);
    EXPECT_EQ(host->readiness(), EngineReadiness::failed("модель не скачалась"));
    EXPECT_EQ(host->speechDetector(), nullptr) << "the detector is not tried after a failed recognizer";

    // ready() rethrows at once; start() makes no new attempt.
    host->start();
    try {
        host->ready();
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "модель не скачалась");
    }
    EXPECT_EQ(engine->prepareCount(), 1);

    // Clearing the failure and closing the prepare gate lets the retried run be seen halfway, at
    // loading.
    engine->failure.reset();
    engine->prepareGate.close();
    host->retry();
    ASSERT_TRUE(eventually([&] { return engine->prepareGate.someoneWaits(); }));
    const auto values = published();
    // At least idle, loading, failed, idle, loading: retry() republishes idle before the new
    // loading.
    ASSERT_GE(values.size(), 5u);
    EXPECT_EQ(values[values.size() - 2], EngineReadiness::idle());
    EXPECT_EQ(values.back(), EngineReadiness::loading());
    engine->prepareGate.open();
    EXPECT_EQ(host->ready(), engine);
    EXPECT_EQ(engine->prepareCount(), 2);
}

TEST_F(HostTest, LateReportsApplyOnlyBeforeReady) {
    engine->warmUpGate.close();
    auto host = makeHost();
    host->start();
    ASSERT_TRUE(eventually([&] { return engine->warmUpGate.someoneWaits(); }));
    // During the warm-up a late report replaces the published step ...
    std::thread([&] { engine->lateDownload(0.75); }).join();
    // The report arrives from another thread; during warm-up it replaces warmingUp with
    // downloading(0.75).
    EXPECT_TRUE(reaches(*host, ReadinessKind::downloading));
    EXPECT_EQ(host->readiness(), EngineReadiness::downloading(0.75));
    engine->warmUpGate.open();
    // Once warm-up completes, ready is published and from then on late reports leave it alone.
    host->ready();
    EXPECT_EQ(host->readiness(), EngineReadiness::ready());
    // ... and once ready nothing moves it.
    std::thread([&] { engine->lateDownload(0.9); }).join();
    host->readiness();  // the report's job has run by now
    EXPECT_EQ(host->readiness(), EngineReadiness::ready());
}

TEST_F(HostTest, ADetectorThatFailsOnlyDisablesTrimming) {
    auto host = makeHost(true);
    // With nothing started, speechDetector() neither starts preparation nor blocks, so calls stays
    // empty.
    EXPECT_EQ(host->speechDetector(), nullptr) << "before any start: none, without waiting";
    EXPECT_TRUE(calls->empty());

    // A throwing detector factory does not fail the host: ready() still returns the engine, and
    // only speech detection is absent.
    EXPECT_EQ(host->ready(), engine);
    EXPECT_TRUE(captured.contains("VAD: загрузить не удалось (no detector model) — тишину вырезать не будем"));
    EXPECT_EQ(host->speechDetector(), nullptr);
    EXPECT_EQ(*calls, (std::vector<std::string>{"prepare", "detector", "warmUp"}));
}

TEST_F(HostTest, TheDetectorWaitsForARunningPreparation) {
    engine->prepareGate.close();
    auto host = makeHost();
    host->start();
    ASSERT_TRUE(eventually([&] { return engine->prepareGate.someoneWaits(); }));
    // Called during prepare, speechDetector() blocks until the run finishes rather than returning
    // at once.
    auto detector = std::async(std::launch::async, [&] { return host->speechDetector(); });
    EXPECT_EQ(detector.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    engine->prepareGate.open();
    EXPECT_NE(detector.get(), nullptr);
}
