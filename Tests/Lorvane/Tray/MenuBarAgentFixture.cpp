/*
 * Builds the tray-agent fixture. services() wires each agent dependency to a fixture field that
 * tests set directly, and agent() creates the agent lazily from them, so a test sets those fields
 * before its first agent() call. The fake engine host calls the observer synchronously when the
 * agent registers. Removals and retries come from pool workers as counters plus an empty queued
 * event, and that event is what wakes waitFor's event loop. VirtualTimers replaces real
 * single-shot timers with a clock the test advances.
 */
#include "MenuBarAgentFixture.h"

#include "LorvaneCore/Library/TranscriptStore.h"
#include "QueueItemsFixture.h"
#include "Support/EventWait.h"

#include <QAction>
#include <QCoreApplication>
#include <algorithm>

namespace lorvane {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Counts a call made on a pool worker and wakes the GUI thread with an empty event.
void countAndWake(std::atomic<int>& count) {
    // The count is raised before the wake is posted, so the condition checked after the empty
    // event runs on the GUI thread already sees it.
    ++count;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
}

}  // namespace

void RecordingTray::click(Click click) {
    // aboutToShow is emitted before onClick so the agent can rebuild the menu before it handles
    // the click; with no menu set, a right click only reaches onClick.
    if (click == Click::right && menu) emit menu->aboutToShow();
    if (onClick) onClick(click);
}

// Each timer adds itself to its owner's list when built and removes itself when destroyed, so
// timers_ lists only live timers and the owner must outlive all of them; a set due_ is what makes
// a timer active.
class VirtualTimers::Timer : public OneShotTimer {
public:
    Timer(VirtualTimers& owner, std::function<void()> fire) : owner_(owner), fire_(std::move(fire)) {
        owner_.timers_.push_back(this);
    }
    ~Timer() override { std::erase(owner_.timers_, this); }
    // The deadline is measured from the virtual now and replaces any earlier one; starts_ counts
    // every call, restarts included.
    void start(std::chrono::milliseconds delay) override {
        due_ = owner_.now_ + delay;
        ++owner_.starts_;
    }
    void stop() override { due_.reset(); }
    bool isActive() const override { return due_.has_value(); }

    std::optional<std::chrono::milliseconds> due_;
    VirtualTimers& owner_;
    std::function<void()> fire_;
};

OneShotTimerFactory VirtualTimers::factory() {
    return [this](std::function<void()> fire) { return std::make_unique<Timer>(*this, std::move(fire)); };
}

// Repeatedly finds the earliest deadline not later than end, moves now_ to it and fires it, so a
// callback that starts a timer inside the window fires in the same call. Equal deadlines fire in
// registration order, since only a strictly earlier one replaces next. Example: timers due at 500
// and 200, advance(600) from 0 fires 200, then 500, and leaves now_ at 600.
void VirtualTimers::advance(std::chrono::milliseconds by) {
    const auto end = now_ + by;
    for (;;) {
        Timer* next = nullptr;
        for (Timer* timer : timers_)
            if (timer->due_ && *timer->due_ <= end && (!next || *timer->due_ < *next->due_)) next = timer;
        if (!next) break;
        now_ = *next->due_;
        // Cleared before firing so the callback sees its timer inactive and may start it again.
        next->due_.reset();
        next->fire_();
    }
    now_ = end;
}

// store, launchAtLogin and durations read folder and lengths, which the class declares earlier and
// so are built first.
MenuBarAgentTest::MenuBarAgentTest()
    : localizer(Localizer::shared()),
      queue(ProcessingQueue::create({})),
      store(std::make_unique<TranscriptStore>(folder / "Transcripts")),
      launchAtLogin(std::make_unique<LaunchAtLogin>(folder / "config", "/opt/lorvane/bin/lorvane")),
      durations(std::make_unique<MediaDurations>(MediaDurations::Dependencies{.open = lengths.opener()})),
      types(MediaTypeLookups::system()) {
    localizer.setLanguage(InterfaceLanguage::russian);
}

MenuBarAgentTest::~MenuBarAgentTest() {
    // Destroying the agent deregisters its observer on a pool worker; the wait ends when removals
    // catches up with observes, and at once if no agent was ever made.
    agent_.reset();
    // The deregistration runs on the pool.
    waitFor([&] { return engine->removals == engine->observes; });
}

MenuBarAgentServices MenuBarAgentTest::services() {
    MenuBarAgentServices services;
    services.makeTray = [this] {
        auto made = std::make_unique<RecordingTray>();
        tray = made.get();
        return made;
    };
    services.makeDockTile = [shown = dockShown] { return std::make_unique<RecordingDockTile>(shown); };
    services.localizer = &localizer;
    services.reduceMotion = [this] { return reduceMotion; };
    // Registration stores the observer and calls it at once with ready under the mutex, so each
    // new agent starts ready; pushReadiness later calls the same stored observer.
    services.observeReadiness = [engine = engine](std::function<void(const EngineReadiness&)> observer) {
        std::lock_guard lock(engine->mutex);
        engine->observer = std::move(observer);
        ++engine->observes;
        engine->observer(EngineReadiness::ready());
        return platform::UUID::random();
    };
    services.removeReadinessObserver = [engine = engine](const platform::UUID&) { countAndWake(engine->removals); };
    services.retryEngine = [engine = engine] { countAndWake(engine->retries); };
    services.botState = [this] { return botState; };
    services.pendingChats = [this] { return pending; };
    services.allowChat = [this](int64_t chat) {
        allowed.push_back(chat);
        std::erase_if(pending, [&](const TelegramBot::PendingChat& entry) { return entry.id == chat; });
    };
    services.telegramEnabled = [this] { return telegramEnabled; };
    services.readLibrary = [this] {
        if (libraryFails) throw std::runtime_error("the library folder cannot be listed");
        return store->all();
    };
    services.launchAtLogin = launchAtLogin.get();
    services.durations = durations.get();
    services.drops.types = types;
    services.drops.timers = timers.factory();
    services.drops.receivingFolder = [this] { return folder.path(); };
    return services;
}

TrayMenuBarAgent& MenuBarAgentTest::agent() {
    if (!agent_) {
        agent_ = std::make_unique<TrayMenuBarAgent>(queue, services());
        agent_->onShowWindow = [this] { calls.push_back("show window"); };
        agent_->onOpenFiles = [this] { calls.push_back("open files"); };
        agent_->onOpenSettings = [this] { calls.push_back("open settings"); };
        agent_->onQuit = [this] { calls.push_back("quit"); };
        // agent() returns only after the agent reports ready, which the observer's first call
        // delivers.
        waitFor([&] { return agent_->readiness().isReady(); });
    }
    return *agent_;
}

void MenuBarAgentTest::pushReadiness(const EngineReadiness& readiness) {
    agent();
    {
        std::lock_guard lock(engine->mutex);
        engine->observer(readiness);
    }
    waitFor([&] { return agent_->readiness() == readiness; });
}

std::vector<platform::UUID> MenuBarAgentTest::add(const std::vector<std::pair<std::string, QueueItemState>>& items) {
    return testing::addItemsInStates(*queue, items);
}

void MenuBarAgentTest::waitFor(const std::function<bool()>& condition) { testing::processEventsUntil(condition); }

std::vector<std::string> MenuBarAgentTest::menuTitles() const {
    std::vector<std::string> titles;
    for (const QAction* action : agent_->serviceMenu().actions())
        titles.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    return titles;
}

QAction* MenuBarAgentTest::menuItem(const QString& title) const {
    for (QAction* action : agent_->serviceMenu().actions())
        if (action->text() == title) return action;
    return nullptr;
}

}  // namespace lorvane
