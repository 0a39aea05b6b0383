#pragma once

#include "Lorvane/App/Model/AppModelFixture.h"
#include "Lorvane/App/Model/QtMainQueue.h"
#include "Lorvane/UI/Onboarding/OnboardingServices.h"
#include "LorvaneCore/Speech/SpeechEngineHost.h"
#include "LorvaneCore/Telegram/TelegramBot.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Speech/ScriptedSpeechEngine.h"
#include "Support/EventWait.h"

#include <QTest>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace lorvane::testing {

// A main queue that counts what is posted to it and hands it on to the Qt
// loop, or keeps it back while held.
class CountingMainQueue : public platform::MainQueue {
public:
    void post(std::function<void()> job) override {
        ++posts;
        {
            std::lock_guard lock(mutex_);
            if (holding_) {
                held_.push_back(std::move(job));
                return;
            }
        }
        next_->post(std::move(job));
    }
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    // Hands on what was held, in order, and stops holding.
    void release() {
        std::vector<std::function<void()>> held;
        {
            std::lock_guard lock(mutex_);
            holding_ = false;
            held.swap(held_);
        }
        for (auto& job : held) next_->post(std::move(job));
    }
    // Runs the event loop until every job handed on so far has run: the Qt
    // queue runs its jobs in order, so a mark handed on after them runs last.
    void runHandedOn() {
        bool marked = false;
        next_->post([&marked] { marked = true; });
        processEventsUntil([&] { return marked; });
    }

    std::atomic<int> posts{0};

private:
    std::shared_ptr<QtMainQueue> next_ = std::make_shared<QtMainQueue>();
    std::mutex mutex_;
    bool holding_ = false;
    std::vector<std::function<void()>> held_;
};

// The application model's fixture with a speech host over the scripted engine
// (whose detector never loads, which the host only logs) and a bot over the
// test's stores that is never started.
class OnboardingTest : public AppModelTest {
protected:
    ~OnboardingTest() override {
        engine->prepareGate.open();
        engine->warmUpGate.open();
    }

    OnboardingServices onboardingServices() { return {.host = *host, .bot = *bot, .settings = settings}; }
    bool waitFor(const std::function<bool()>& condition) { return processEventsPollingUntil(condition); }

    std::shared_ptr<std::vector<std::string>> engineCalls = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>(engineCalls);
    std::shared_ptr<SpeechEngineHost> host = SpeechEngineHost::create(
        engine, []() -> std::shared_ptr<SpeechDetector> { throw std::runtime_error("no detector in these tests"); });
    std::shared_ptr<TelegramBot> bot = TelegramBot::create(settings, store, postProcessing, persistence);
};

}  // namespace lorvane::testing
