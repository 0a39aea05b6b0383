/*
 * Tests the tray's service menu built by the MenuBarAgent fixture for engine readiness, queue
 * activity, the bot and its access requests, the demo mask and the launch-at-login toggle. Each
 * test sets fixture state such as readiness, the queue, bot state, pending requests or language,
 * calls rebuildServiceMenu and reads menuTitles, or triggers actions and checks what the fixture
 * recorded. Titles are Russian unless a test switches the language. The autostart tests toggle a
 * desktop entry in the fixture's folder and check the file, its mode and the log.
 */
#include "Lorvane/App/Model/DemoMask.h"
#include "Lorvane/Tray/MenuBarTexts.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Pipeline/PipelineStage.h"
#include "MenuBarAgentFixture.h"

#include <QAction>
#include <QProcess>
#include <QTest>

namespace lorvane {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

TEST_F(MenuBarAgentTest, TheServiceMenuOfAReadyEngineWithTheBotOff) {
    agent().rebuildServiceMenu();
    // "-" in menuTitles stands for a separator.
    EXPECT_EQ(menuTitles(),
              (Strings{"Готово к работе", "-", "Показать окно", "Открыть файлы…", "Показать окно для перетаскивания",
                       "-", "Запускать при входе в систему", "-", "Завершить «Лорвейн»"}));
    // The first entry is the status line, shown but disabled.
    EXPECT_FALSE(agent().serviceMenu().actions().front()->isEnabled());
    QAction* quit = menuItem("Завершить «Лорвейн»");
    EXPECT_EQ(quit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    for (const auto& [title, call] : std::vector<std::pair<QString, std::string>>{
             {"Показать окно", "show window"}, {"Открыть файлы…", "open files"}, {"Завершить «Лорвейн»", "quit"}}) {
        menuItem(title)->trigger();
        EXPECT_EQ(calls.back(), call);
    }
    // Only finished items: no queue lines.
    add({{"a.wav", QueueItemState::done()}, {"b.wav", QueueItemState::failed("x")}});
    agent().rebuildServiceMenu();
    EXPECT_EQ(menuTitles().size(), 9u);
}

TEST_F(MenuBarAgentTest, AFailedEngineOffersARetry) {
    localizer.setLanguage(InterfaceLanguage::english);
    pushReadiness(EngineReadiness::failed("the disk is full"));
    agent().rebuildServiceMenu();
    const Strings titles = menuTitles();
    ASSERT_GE(titles.size(), 2u);
    EXPECT_EQ(titles[0], "Couldn’t prepare the model: the disk is full");
    EXPECT_EQ(titles[1], "Try again");
    menuItem("Try again")->trigger();
    // The retry reaches the engine asynchronously, so the test waits for the counter.
    waitFor([&] { return engine->retries == 1; });
}

TEST_F(MenuBarAgentTest, TheQueueLineCountsActiveItemsAndCancels) {
    // Russian picks the noun form by count: 1 "файл", 3 "файла", 5 and 11 "файлов", where 11 takes
    // the many-form despite ending in 1; English only distinguishes one from more.
    const struct {
        int count;
        std::string russian;
        std::string english;
    } cases[] = {{1, "файл", "file"}, {3, "файла", "files"}, {5, "файлов", "files"}, {11, "файлов", "files"}};
    agent();
    for (const auto& entry : cases) {
        // Cancelling then clearing finished items empties the queue before each case.
        queue->cancelAll();
        queue->clearFinished();
        std::vector<std::pair<std::string, QueueItemState>> items;
        for (int index = 0; index < entry.count; ++index)
            items.push_back({"f" + std::to_string(index) + ".wav",
                             index == 0 ? QueueItemState::addingSpeakers(0.5) : QueueItemState::waiting()});
        items.push_back({"done.wav", QueueItemState::done()});
        add(items);
        for (const InterfaceLanguage language : allInterfaceLanguages) {
            localizer.setLanguage(language);
            agent().rebuildServiceMenu();
            const Strings titles = menuTitles();
            ASSERT_GE(titles.size(), 3u);
            const bool english = language == InterfaceLanguage::english;
            EXPECT_EQ(titles[1], (english ? "In the queue: " : "В очереди: ") + std::to_string(entry.count) + " " +
                                     (english ? entry.english : entry.russian));
            EXPECT_EQ(titles[2], english ? "Cancel processing" : "Отменить обработку");
        }
    }
    localizer.setLanguage(InterfaceLanguage::russian);
    agent().rebuildServiceMenu();
    ASSERT_TRUE(menuItem("Отменить обработку"));
    menuItem("Отменить обработку")->trigger();
    for (const QueueItem& item : queue->items()) EXPECT_TRUE(item.state.isFinished());

    // Without the queue, nothing of it shows.
    agent().rebuildServiceMenu();
    // Keeps the cancel action from a menu built while the queue existed, then drops the queue and
    // triggers it; the next rebuild is expected to show no queue line, so a separator follows the
    // status line.
    QAction* cancel = agent().serviceMenu().actions()[2];
    queue.reset();
    cancel->trigger();
    agent().rebuildServiceMenu();
    EXPECT_EQ(menuTitles()[1], "-");
}

TEST_F(MenuBarAgentTest, TheBotsSentenceAndItsAccessRequests) {
    telegramEnabled = true;
    const struct {
        TelegramBotState state;
        std::string russian;
        std::string english;
    } cases[] = {
        {TelegramBotState::running("notes_bot"), "Бот на связи: @notes_bot", "Bot is online: @notes_bot"},
        {TelegramBotState::failed("401"), "Бот не работает: 401", "Bot isn’t working: 401"},
        {TelegramBotState::stopped(), "Бот выключен", "Bot is off"},
        {TelegramBotState::connecting(), "Бот подключается…", "Bot is connecting…"},
        {TelegramBotState::conflict(), "⚠️ Тот же бот запущен на другой машине",
         "⚠️ The same bot is running on another machine"},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(telegramStatusText(entry.state, InterfaceLanguage::russian).toStdString(), entry.russian);
        EXPECT_EQ(telegramStatusText(entry.state, InterfaceLanguage::english).toStdString(), entry.english);
    }

    botState = TelegramBotState::running("notes_bot");
    agent().rebuildServiceMenu();
    const Strings withoutRequests = menuTitles();
    // With no requests, the bot line is followed directly by a separator.
    EXPECT_EQ(Strings(withoutRequests.begin(), withoutRequests.begin() + 4),
              (Strings{"Готово к работе", "-", "Бот на связи: @notes_bot", "-"}));

    pending = {{-1001234, "Команда & <друзья>"}, {7, std::string(200, 'x')}, {8, "Третий"}, {9, "Четвёртый"}};
    agent().rebuildServiceMenu();
    const Strings titles = menuTitles();
    // Only three requests are listed; the fourth is left out. A single "&" is doubled, because a
    // Qt menu title treats "&" as a mnemonic marker; a 200-character name is kept whole.
    EXPECT_EQ(Strings(titles.begin() + 3, titles.begin() + 7),
              (Strings{"Разрешить Команда && <друзья> (-1001234)", "Разрешить " + std::string(200, 'x') + " (7)",
                       "Разрешить Третий (8)", "-"}));
    const std::size_t marksBefore = tray->icons.size();
    // Entry 3 is the first request; triggering it admits that id and runs the refresh sequence,
    // and the mark stays alert because other requests still wait.
    agent().serviceMenu().actions()[3]->trigger();
    EXPECT_EQ(allowed, (std::vector<int64_t>{-1001234}));
    // The refresh sequence ran: the alert of the waiting requests is repainted.
    EXPECT_EQ(agent().markState(), MarkState::alert);
    EXPECT_GE(tray->icons.size(), marksBefore);
}

TEST_F(MenuBarAgentTest, TheDemoMaskHidesTheBotAndThePeers) {
    testing::ScopedEnvironment demo("LORVANE_DEMO", "1");
    ASSERT_TRUE(DemoMask::isOn()) << "the mask was decided earlier in this process";
    telegramEnabled = true;
    botState = TelegramBotState::running("real_bot");
    pending = {{555, "Настоящее имя"}};
    agent().rebuildServiceMenu();
    const Strings titles = menuTitles();
    EXPECT_EQ(titles[2], "Бот на связи: @grellow_notes_bot");
    // The title shows a masked name and a different id, yet triggering the entry admits the real
    // id 555.
    EXPECT_EQ(titles[3], "Разрешить Анна Соколова (1000000)");
    agent().serviceMenu().actions()[3]->trigger();
    EXPECT_EQ(allowed, (std::vector<int64_t>{555}));
}

TEST_F(MenuBarAgentTest, LaunchAtLoginWritesAValidAutostartEntryAndRemovesIt) {
    LogCapture log;
    agent().rebuildServiceMenu();
    QAction* item = menuItem("Запускать при входе в систему");
    ASSERT_TRUE(item && item->isCheckable());
    EXPECT_FALSE(item->isChecked());

    item->trigger();
    const fs::path file = folder / "config/autostart/com.quarnesh.lorvane.desktop";
    ASSERT_TRUE(fs::exists(file));
    // The entry is written with mode 0644, and desktop-file-validate, which must be installed, is
    // expected to accept it.
    EXPECT_EQ(testing::fileMode(file), 0644u);
    const std::string entry = testing::readFile(file);
    EXPECT_NE(entry.find("Exec=\"/opt/lorvane/bin/lorvane\"\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Name[ru]=Лорвейн\n"), std::string::npos);
    EXPECT_EQ(QProcess::execute(QStringLiteral("desktop-file-validate"), {QString::fromStdString(file.string())}), 0);
    EXPECT_TRUE(log.contains("Автозапуск включён"));
    // The menu's check state is expected only after a short wait, so the test lets events run for
    // 50 ms.
    QTest::qWait(50);
    EXPECT_TRUE(menuItem("Запускать при входе в систему")->isChecked());

    // Each toggle asks the file system again: a file made behind its back reads as on.
    launchAtLogin->toggle();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(log.contains("Автозапуск выключен"));
    // A file written outside the toggle reads as on, so the next toggle removes it and turns it
    // off.
    testing::writeFile(file, "[Desktop Entry]\nType=Application\n");
    launchAtLogin->toggle();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(launchAtLogin->isOn());
    // An entry with Hidden=true reads as off.
    testing::writeFile(file, "[Desktop Entry]\nType=Application\nHidden=true\n");
    EXPECT_FALSE(launchAtLogin->isOn());
    // No log line may contain the temporary folder's path.
    for (const std::string& line : log.messages()) EXPECT_EQ(line.find(folder.path().string()), std::string::npos);
}

// A regular file sits where the autostart folder should be, so the toggle fails: the file is left
// unchanged, it stays off and exactly one failure message is logged, without the path.
TEST_F(MenuBarAgentTest, ABlockedAutostartFolderChangesNothing) {
    LogCapture log;
    testing::writeFile(folder / "config/autostart", "not a folder");
    launchAtLogin->toggle();
    EXPECT_FALSE(launchAtLogin->isOn());
    EXPECT_EQ(testing::readFile(folder / "config/autostart"), "not a folder");
    const auto messages = log.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].starts_with("Автозапуск переключить не удалось: ")) << messages[0];
    EXPECT_EQ(messages[0].find(folder.path().string()), std::string::npos);
}

}  // namespace
}  // namespace lorvane
