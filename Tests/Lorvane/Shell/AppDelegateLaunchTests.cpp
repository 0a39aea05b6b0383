/*
 * Tests LorvaneAppDelegate's launch sequence, how change notices are routed, file hand-offs, the
 * quit guard and the ready notice. Launch order is read from the single calls list that the
 * fixture's hooks and RecordingAgent append to. Delayed work is driven by settle() for queued
 * calls and by the manual timer for the tray probe. Onboarding is checked through the stored
 * onboardingStep default. The tests expect 4 to be stored when a library record, a stored language
 * or a stored bot token is present, and any step already stored to be left alone.
 */
#include "AppDelegateFixture.h"
#include "Lorvane/App/Model/AppModel.h"
#include "Lorvane/UI/Onboarding/OnboardingView.h"
#include "Lorvane/UI/RootView.h"
#include "Lorvane/UI/Sidebar/SidebarView.h"
#include "LorvaneCore/Queue/QueuePersistence.h"

#include <QAction>
#include <QMainWindow>
#include <QMenuBar>

#include <gtest/gtest.h>

namespace lorvane::testing {
namespace {

using namespace std::chrono_literals;

class AppDelegateLaunch : public AppDelegateTest {
protected:
    // Leaves one item in the queue's state file, as a previous run would.
    std::filesystem::path restorableItem() {
        // An empty file that exists, so the queue accepts it now and the delegate's queue restores
        // it later.
        const auto file = folder / "kept.m4a";
        writeFile(file, "");
        ProcessingQueue::Dependencies dependencies;
        dependencies.persistence = std::make_shared<QueuePersistence>(folder / "queue.json");
        // A separate queue over the queue.json that the fixture's makeQueue also uses, so the
        // delegate's queue starts with this item.
        ProcessingQueue::create(std::move(dependencies))->add({file});
        return file;
    }
};

TEST_F(AppDelegateLaunch, StartsTheServicesInTheirOrderWithTheRestoredFilesKeptByTheSweep) {
    restorableItem();
    // The URL only needs to show up, unchanged, in the registry call.
    settings.setModelRegistryURL("http://127.0.0.1:9");
    settings.setTelegramEnabled(true);
    settings.setAutomaticUpdateChecks(true);
    settings.setOpenWindowAtLaunch(false);
    environment = {{"LORVANE_PROBE", "panel"}};

    delegate().launch();

    // The engine is absent here because it starts later. The sweep lists the restored file it must
    // keep.
    EXPECT_EQ(calls, (std::vector<std::string>{"registry http://127.0.0.1:9", "sweep kept.m4a", "post-processing",
                                               "templates", "observe", "pdf handler", "agent", "observe bot",
                                               "start bot", "update callback", "start updates"}));
    ASSERT_EQ(delegate().queue()->items().size(), 1u);
    EXPECT_EQ(delegate().queue()->items()[0].fileURL.filename(), "kept.m4a");
    // The engine starts in a queued call after the launch, the tray probe 0.4 s after it.
    calls.clear();
    settle();
    EXPECT_EQ(calls, std::vector<std::string>{"engine"});
    // The probe fires at exactly 400 ms: nothing has happened at 399, and at 400 it opens the
    // panel named by LORVANE_PROBE.
    timer.advance(399ms);
    EXPECT_EQ(calls, std::vector<std::string>{"engine"});
    timer.advance(1ms);
    EXPECT_EQ(calls, (std::vector<std::string>{"engine", "agent.probe panel"}));
}

TEST_F(AppDelegateLaunch, AStepThatThrowsIsLoggedAndTheNextStepsRun) {
    settings.setTelegramEnabled(false);
    settings.setAutomaticUpdateChecks(false);
    settings.setOpenWindowAtLaunch(false);
    AppDelegateServices throwing = services();
    // The throwing sweep and template load leave no entry of their own, but the steps after each
    // one still run.
    throwing.sweepTemporaryFiles = [](const auto&) { throw std::runtime_error("нет папки"); };
    throwing.loadTemplates = [] { throw std::runtime_error("шаблоны"); };
    LorvaneAppDelegate launched(std::move(throwing));

    launched.launch();

    // Without a registry URL the call ends in a bare space. With Telegram and update checks off,
    // 'start bot' and 'start updates' are missing, while 'observe bot' and 'update callback' still
    // appear.
    EXPECT_EQ(calls, (std::vector<std::string>{"registry ", "post-processing", "observe", "pdf handler", "agent",
                                               "observe bot", "update callback"}));
}

TEST_F(AppDelegateLaunch, AFreshInstallWithAnEmptyLibraryKeepsTheOnboarding) {
    delegate().launch();
    // Twenty rounds of settle give a background library read time to finish, so the empty library
    // is seen to store nothing.
    for (int round = 0; round < 20; ++round) settle();
    EXPECT_FALSE(defaults.object("onboardingStep"));
}

TEST_F(AppDelegateLaunch, OneRecordInTheLibrarySkipsTheOnboardingShortlyAfterLaunch) {
    store.update(recordNamed("старая.m4a"));
    delegate().launch();
    // Straight after launch nothing is stored yet, because the library is read in the background.
    EXPECT_FALSE(defaults.object("onboardingStep"));
    waitFor([&] { return defaults.object("onboardingStep") == platform::DefaultsValue(int64_t{4}); });
}

TEST_F(AppDelegateLaunch, RecordsFoundAfterLaunchSwitchTheWelcomePageToTheMainWindow) {
    store.update(recordNamed("старая.m4a"));
    settings.setOpenWindowAtLaunch(true);
    delegate().launch();
    QMainWindow* window = delegate().window();
    ASSERT_NE(window, nullptr);
    // The root view first holds the onboarding flow, later swapped for the main content.
    auto* root = qobject_cast<RootView*>(window->centralWidget());
    ASSERT_NE(root, nullptr);
    auto* flow = qobject_cast<OnboardingView*>(root->content());
    ASSERT_NE(flow, nullptr);
    // The welcome page starts at the first step.
    EXPECT_EQ(flow->step(), 0);
    // The delegate reads the library in the background and stores 4 once it has records.
    waitFor([&] { return root->sidebar() != nullptr; });
    EXPECT_EQ(defaults.object("onboardingStep"), platform::DefaultsValue(int64_t{4}));
    // Once it switches, no onboarding view is left anywhere under the root.
    EXPECT_EQ(root->findChildren<OnboardingView*>().size(), 0);
}

TEST_F(AppDelegateLaunch, AFailingLibraryReadStoresNothing) {
    store.update(recordNamed("старая.m4a"));
    // The read throws, so nothing is stored even though the store holds a record.
    libraryFailure = {"не читается"};
    delegate().launch();
    for (int round = 0; round < 20; ++round) settle();
    EXPECT_FALSE(defaults.object("onboardingStep"));
}

TEST_F(AppDelegateLaunch, AStoredLanguageOrBotTokenSkipsTheOnboardingAtOnceAndAStoredStepIsLeftAlone) {
    defaults.set("interfaceLanguage", "ru");
    delegate().launch();
    // A stored language sets the step during launch itself, with no wait.
    EXPECT_EQ(defaults.object("onboardingStep"), platform::DefaultsValue(int64_t{4}));
}

TEST_F(AppDelegateLaunch, AStoredBotTokenSkipsTheOnboardingAtOnce) {
    settings.setTelegramToken("123:abc");
    delegate().launch();
    EXPECT_EQ(defaults.object("onboardingStep"), platform::DefaultsValue(int64_t{4}));
}

TEST_F(AppDelegateLaunch, AnyStoredStepIsLeftAlone) {
    // A stored 0 is kept, even with a stored language and a record that would otherwise skip the
    // onboarding.
    defaults.set("onboardingStep", int64_t{0});
    defaults.set("interfaceLanguage", "en");
    store.update(recordNamed("старая.m4a"));
    delegate().launch();
    for (int round = 0; round < 20; ++round) settle();
    EXPECT_EQ(defaults.object("onboardingStep"), platform::DefaultsValue(int64_t{0}));
}

TEST_F(AppDelegateLaunch, WithoutTheWindowAtLaunchOnlyTheAgentHearsUntilTheFirstShowRequest) {
    settings.setOpenWindowAtLaunch(false);
    environment = {{"LORVANE_PROBE", "settings"}};
    delegate().launch();
    EXPECT_EQ(delegate().window(), nullptr);
    // Without the window no model exists, so change notices can only reach the agent.
    EXPECT_EQ(delegate().model(), nullptr);

    calls.clear();
    delegate().queueDidChange();
    delegate().telegramBotDidChange();
    delegate().postProcessingDidChange();
    // The panel is hidden, so each queue or bot change updates the mark and the dock tile but not
    // the panel. A post-processing change reaches no agent call at all.
    EXPECT_EQ(calls, (std::vector<std::string>{"agent.mark", "agent.tile", "agent.mark", "agent.tile"}));

    ASSERT_TRUE(agent);
    // The agent's show request makes the model and the window on demand and shows them.
    agent->onShowWindow();
    ASSERT_NE(delegate().model(), nullptr);
    ASSERT_NE(delegate().window(), nullptr);
    EXPECT_TRUE(delegate().window()->isVisible());
    // The window probe applies once the window is made.
    waitFor([&] { return delegate().model()->sidebarItem() == SidebarItem::settings; });
}

TEST_F(AppDelegateLaunch, ChangesReachTheAgentAndTheModelInTheirOrder) {
    delegate().launch();
    ASSERT_TRUE(agent && delegate().model());
    calls.clear();
    delegate().queueDidChange();
    // With the panel visible, a queue change also updates the panel, between the mark and the
    // tile.
    agent->panelVisible = true;
    delegate().queueDidChange();
    EXPECT_EQ(calls, (std::vector<std::string>{"agent.mark", "agent.tile", "agent.mark", "agent.panel", "agent.tile"}));

    botState = TelegramBotState::running("lorvane_bot");
    calls.clear();
    delegate().telegramBotDidChange();
    // A bot change updates the panel as well, since it is still visible, and passes the bot's
    // state on to the model.
    EXPECT_EQ(calls, (std::vector<std::string>{"agent.mark", "agent.panel", "agent.tile"}));
    EXPECT_EQ(delegate().model()->telegramState(), botState);

    // A record added to the store only reaches the model after the post-processing change makes it
    // reload in the background.
    store.update(recordNamed("новая.m4a"));
    delegate().postProcessingDidChange();
    waitFor([&] { return delegate().model()->records().size() == 1; });
}

TEST_F(AppDelegateLaunch, OpenedFilesAndHandOffsDuringTheLaunchQueueAfterItInOrder) {
    settings.setOpenWindowAtLaunch(false);
    const auto a = folder / "a.m4a", b = folder / "b.m4a";
    AppDelegateServices handingOff = services();
    LorvaneAppDelegate* launching = nullptr;
    // These hand-offs arrive during launch. The '0 queued' note shows the queue stays empty until
    // launch finishes, and then they run in order.
    handingOff.loadTemplates = [&] {
        launching->handOff(share::HandoffRequest::opening({b.string()}));
        launching->handOff(share::HandoffRequest::reopening());
        calls.push_back(std::to_string(launching->queue()->items().size()) + " queued");
    };
    LorvaneAppDelegate launched(std::move(handingOff));
    launching = &launched;

    // The launch's files come first with the duplicate kept, then the handed-off file: a, a, b.
    launched.launch({a, a});

    EXPECT_NE(std::find(calls.begin(), calls.end(), "0 queued"), calls.end());
    std::vector<std::filesystem::path> queued;
    for (const QueueItem& item : launched.queue()->items()) {
        queued.push_back(item.fileURL);
        // Both the launch files and the handed-off file are queued as local items.
        EXPECT_EQ(item.origin, QueueItemOrigin::local());
    }
    EXPECT_EQ(queued, (std::vector<std::filesystem::path>{a, a, b}));
    // The reopen that waited shows the window.
    ASSERT_NE(launched.window(), nullptr);
    EXPECT_TRUE(launched.window()->isVisible());
}

TEST_F(AppDelegateLaunch, OpenedFilesDoNotShowTheWindowAndReopenShowsItWhenNoneIsVisible) {
    settings.setOpenWindowAtLaunch(false);
    delegate().launch();
    // Opening files queues them without making the window.
    delegate().application({folder / "x.m4a", folder / "y.m4a"});
    EXPECT_EQ(delegate().window(), nullptr);
    ASSERT_EQ(delegate().queue()->items().size(), 2u);
    EXPECT_EQ(delegate().queue()->items()[0].fileURL, folder / "x.m4a");

    // With no window, reopen makes one and shows it; after a close, reopen shows it again.
    delegate().reopen();
    ASSERT_NE(delegate().window(), nullptr);
    delegate().window()->close();
    EXPECT_FALSE(delegate().window()->isVisible());
    delegate().reopen();
    EXPECT_TRUE(delegate().window()->isVisible());
}

TEST_F(AppDelegateLaunch, OpenFilesQueuesTheChosenFilesAsLocalItems) {
    delegate().launch();
    dialogs->chosenFiles = {folder / "one.mp3", folder / "two.wav"};
    delegate().openFiles();
    // A files panel titled for audio or video was shown, and both chosen files were queued.
    ASSERT_EQ(dialogs->panels.size(), 1u);
    EXPECT_EQ(dialogs->panels[0].kind, "files");
    EXPECT_EQ(dialogs->panels[0].message, "Выберите аудио или видео");
    EXPECT_EQ(delegate().queue()->items().size(), 2u);

    dialogs->chosenFiles.clear();
    // An empty choice queues nothing more.
    delegate().openFiles();
    EXPECT_EQ(delegate().queue()->items().size(), 2u);
}

// --- The terminate guard ---

TEST_F(AppDelegateLaunch, AnIdleQueueQuitsAtOnceWhateverItsItemsStates) {
    delegate().launch();
    delegate().application({folder / "waiting.m4a"});  // no driver: waits, the queue is not busy
    // No run is active, so quitting needs no question even with an item waiting.
    delegate().requestQuit();
    EXPECT_TRUE(dialogs->questions.empty());
    EXPECT_EQ(quits.size(), 1u);
}

TEST_F(AppDelegateLaunch, EveryQuitAsksWhileTheDriverRuns) {
    queueDriver = [](ProcessingQueue&, std::stop_token) {};  // starts a run that never ends
    delegate().launch();
    delegate().application({folder / "busy.m4a"});
    ASSERT_TRUE(delegate().queue()->isBusy());

    // accepts is false by default, so the question is refused: no quit happens and the item stays
    // waiting.
    delegate().requestQuit();
    ASSERT_EQ(dialogs->questions.size(), 1u);
    EXPECT_EQ(dialogs->questions[0],
              (std::vector<std::string>{"Обработка не закончена",
                                        "Файлы в очереди ещё обрабатываются. Выйти и потерять несохранённый результат?",
                                        "Выйти", "Остаться"}));
    EXPECT_TRUE(quits.empty());
    EXPECT_TRUE(delegate().queue()->isBusy());
    EXPECT_EQ(delegate().queue()->items()[0].state.kind, QueueItemState::Kind::waiting);

    // Ctrl+Q, the tray's quit and the update hand-over go the same way.
    QAction* quit = nullptr;
    // Looks through the first menu of the window's menu bar for the action bound to Ctrl+Q.
    for (QAction* item : delegate().window()->menuBar()->actions()[0]->menu()->actions())
        if (item->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_Q)) quit = item;
    ASSERT_TRUE(quit);
    quit->trigger();
    agent->onQuit();
    offeredUpdate = UpdateManifest{};
    offeredUpdate->version = "9.9";
    delegate().model()->refreshUpdate();
    delegate().model()->installUpdate();
    ASSERT_EQ(installCompletions.size(), 1u);
    installCompletions[0](true);  // the hand-over has started: the program must quit
    // Four questions in all, from the first request, the menu action, the tray's quit and the
    // update hand-over, and each one is refused.
    EXPECT_EQ(dialogs->questions.size(), 4u);
    EXPECT_TRUE(quits.empty());

    localizer.setLanguage(InterfaceLanguage::english);
    // Once accepted, the program quits once, and the question is worded in the language set at the
    // time it is asked.
    dialogs->accepts = true;
    delegate().requestQuit();
    EXPECT_EQ(dialogs->questions.back(),
              (std::vector<std::string>{
                  "Processing isn’t finished",
                  "Files in the queue are still being processed. Quit and lose the unsaved result?", "Quit", "Stay"}));
    EXPECT_EQ(quits.size(), 1u);
}

// --- The ready notice ---

TEST_F(AppDelegateLaunch, TheReadyNoticeFlushesOnceAfterTheLastActiveItemNamingEveryNewRecord) {
    delegate().launch();
    const auto& queue = delegate().queue();
    // Three items finish one at a time. Each round waits until the notifier has collected that
    // record or has flushed.
    queue->add({folder / "1.m4a", folder / "2.m4a", folder / "3.m4a"});
    const std::vector<platform::UUID> ids = {queue->items()[0].id, queue->items()[1].id, queue->items()[2].id};
    for (int index = 0; index < 3; ++index) {
        const TranscriptRecord record = recordNamed("запись " + std::to_string(index + 1) + ".m4a");
        store.update(record);
        queue->update(ids[index], QueueItemState::running(PipelineStage::transcribing, 0.5));
        queue->finish(ids[index], record.transcript, record.id, {}, false);
        waitFor([&] {
            return notifier->collected().size() == static_cast<size_t>(index + 1) || !notifier->flushes.empty();
        });
        settle();
    }
    // There is only one flush, after the third item, and it names all three records. Their order
    // isn't checked, hence the set.
    ASSERT_EQ(notifier->flushes.size(), 1u);
    EXPECT_EQ(notifier->flushes[0].size(), 3u);
    EXPECT_EQ(std::set<std::string>(notifier->flushes[0].begin(), notifier->flushes[0].end()),
              (std::set<std::string>{"запись 1.m4a", "запись 2.m4a", "запись 3.m4a"}));
}

TEST_F(AppDelegateLaunch, ARecordTheListShowedBeforeItsItemFinishedIsStillNamedAndOnlyOnce) {
    delegate().launch();
    ASSERT_NE(delegate().model(), nullptr);
    const auto& queue = delegate().queue();
    queue->add({folder / "1.m4a"});
    const platform::UUID item = queue->items()[0].id;
    // A summary job queued before the item finishes reloads the list, which
    // shows the new record by the time the item's finish is observed.
    const TranscriptRecord record = recordNamed("раньше.m4a");
    store.update(record);
    delegate().postProcessingDidChange();
    waitFor([&] { return delegate().model()->records().size() == 1; });
    // The record was already in the model's list before this finish, yet the flush still names it.
    queue->finish(item, record.transcript, record.id, {}, true);
    waitFor([&] { return !notifier->flushes.empty(); });
    EXPECT_EQ(notifier->flushes, std::vector<std::vector<std::string>>{{"раньше.m4a"}});

    // The speaker pass finishes the same item again: nothing new to name.
    queue->update(item, QueueItemState::addingSpeakers(std::nullopt));
    queue->finish(item, record.transcript, record.id, {}, false);
    waitFor([&] { return notifier->flushes.size() == 2; });
    // The second finish flushes again but has no new record to name.
    EXPECT_EQ(notifier->flushes[1], std::vector<std::string>{});
}

TEST_F(AppDelegateLaunch, BeforeTheFirstWindowNothingIsCollectedYetAnIdleQueueStillFlushes) {
    settings.setOpenWindowAtLaunch(false);
    delegate().launch();
    const auto& queue = delegate().queue();
    queue->add({folder / "1.m4a"});
    const TranscriptRecord record = recordNamed("одна.m4a");
    store.update(record);
    queue->finish(queue->items()[0].id, record.transcript, record.id, {}, false);
    waitFor([&] { return !notifier->flushes.empty(); });
    // Without a window nothing is collected, yet the queue going idle still flushes once, with an
    // empty list.
    EXPECT_EQ(notifier->flushes, std::vector<std::vector<std::string>>{{}});
}

}  // namespace
}  // namespace lorvane::testing
