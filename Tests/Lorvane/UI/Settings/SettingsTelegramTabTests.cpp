/*
 * Tests the Telegram settings tab against the real bot and the fake Bot API server from
 * SettingsTabsFixture. Covered are the status banner for each bot state, how the token is stored,
 * shown and retried, disconnecting, the test message, pending and allowed chats, the reply
 * switches and a language switch. Helpers flatten allowed rows and pending cards into strings, so
 * a single EXPECT_EQ compares a whole list. Tests usually set settings first, build the tab with
 * makeTab, act through click, which asserts the button is shown and enabled, and wait with waitFor
 * for the bot's work on other threads.
 */
#include "../Widgets/PixelChecks.h"
#include "Lorvane/UI/Settings/SettingsTelegramTab.h"
#include "Lorvane/UI/Settings/TelegramChatCards.h"
#include "Lorvane/UI/Settings/TelegramStatusBanner.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPCaption.h"
#include "Lorvane/UI/Widgets/LPSpinner.h"
#include "Lorvane/UI/Widgets/LPSwitchRow.h"
#include "Lorvane/UI/Widgets/LPText.h"
#include "Lorvane/UI/Widgets/LPTextField.h"
#include "LorvaneCore/Shared/LocalDateText.h"
#include "SettingsTabsFixture.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QLabel>
#include <QTest>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using lorvane::testing::lastToken;

namespace lorvane::testing {
namespace {

using Reply = BotAPIServer::Reply;
using BotStateKind = TelegramBotState::Kind;

// 24 copies of U+2022: the placeholder shown while a token is stored, as opposed to the example
// token shown when none is.
const QString bullets(24, QChar(0x2022));

// Every allowed row as "name | status | buttons…".
std::vector<std::string> allowedRows(QWidget& tab) {
    std::vector<std::string> rows;
    for (QWidget* row : tab.findChildren<QWidget*>("allowedChatRow")) {
        std::string text = row->findChild<LPText*>("name")->text().toStdString() + " | " +
                           row->findChild<LPText*>("status")->text().toStdString();
        // Button texts are appended after the status, so an owner row with no buttons ends at its
        // status.
        for (QAbstractButton* button : row->findChildren<QAbstractButton*>())
            text += " | " + button->text().toStdString();
        rows.push_back(text);
    }
    return rows;
}

QAbstractButton* rowButton(QWidget& tab, size_t row, const char* name) {
    const auto rows = tab.findChildren<QWidget*>("allowedChatRow");
    // Gives nullptr for an index past the last row, so click's ASSERT_NE reports it instead of
    // dereferencing a missing row.
    return row < static_cast<size_t>(rows.size()) ? rows[static_cast<qsizetype>(row)]->findChild<QAbstractButton*>(name)
                                                  : nullptr;
}

// Every pending card as "name | id line".
std::vector<std::string> pendingCards(SettingsTelegramTab& tab) {
    std::vector<std::string> cards;
    // The tab has no pending section at all while nothing waits, which gives an empty list.
    if (!tab.pendingSection()) return cards;
    for (auto* card : tab.pendingSection()->findChildren<PendingChatCard*>()) {
        const auto lines = card->findChildren<LPText*>();
        // The card's first two texts are its name and its id line.
        cards.push_back(lines[0]->text().toStdString() + " | " + lines[1]->text().toStdString());
    }
    return cards;
}

TEST_F(SettingsTabsTest, TheBannerFollowsEachBotStateAsTheServerProducesIt) {
    settings.setTelegramToken(std::string("100:TOKEN"));
    auto tab = makeTab<SettingsTelegramTab>();
    TelegramStatusBanner& banner = *tab->banner();

    // Each case sets the server's replies in produce, then the bot's state kind, banner text,
    // button label if any, and the dot, fill and edge colours expected.
    const struct Case {
        const char* name;
        std::function<void()> produce;
        BotStateKind kind;
        std::string text;
        std::optional<std::string> button;
        QColor dot, fill, edge;
    } cases[] = {
        {"never started", [] {}, BotStateKind::stopped, "Бот не подключён. Отправляете ему голосовое — он возвращает конспект.",
         std::nullopt, LP::C::glyphMuted, LP::C::paperWarm, LP::C::edgeControl},
        {"getMe answered",
         [&] { server.replyAlways("getMe", Reply::ok(R"({"id":1,"is_bot":true,"username":"mybot"})")); }, BotStateKind::running,
         "Бот @mybot подключён и слушает сообщения", "Отключить", LP::C::connectedDot, LP::C::connectedBg,
         LP::C::connectedEdge},
        {"getUpdates answered 409",
         [&] {
             // A 409 on polling is the Bot API's conflict answer, which the bot reports as the
             // conflict state.
             server.replyAlways("getUpdates", botAPIError(409, "Conflict: terminated by other getUpdates request"));
         },
         BotStateKind::conflict, "Тот же бот запущен на другой машине — сообщения делятся пополам.", std::nullopt, LP::C::warn,
         LP::C::bannerFill, LP::C::bannerEdge},
        {"getMe refused with 401", [&] { server.replyAlways("getMe", botAPIError(401, "Unauthorized")); }, BotStateKind::failed,
         "Токен бота не подошёл", "Ещё раз", LP::C::error, LP::C::bannerFill, LP::C::bannerEdge},
        {"getMe held", [&] { server.replyAlways("getMe", held(Reply::ok(R"({"id":1,"username":"mybot"})"))); },
         BotStateKind::connecting, "Проверяю токен…", std::nullopt, LP::C::accent, LP::C::accentSoft, LP::C::accentEdge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a stopped bot, so only the replies set by its produce govern the
        // next start.
        bot->stop();
        c.produce();
        // The first case never starts the bot and checks the banner of a fresh, stopped tab.
        if (c.kind != BotStateKind::stopped) bot->start(queue);
        ASSERT_TRUE(waitFor([&] { return banner.state().kind == c.kind; }));
        // A further short turn of the event loop before the banner's text and pixels are read.
        QTest::qWait(20);
        EXPECT_EQ(banner.text()->text().toStdString(), c.text);
        EXPECT_EQ(banner.button()->isVisible(), c.button.has_value());
        if (c.button) {
            EXPECT_EQ(banner.button()->text().toStdString(), *c.button);
        }
        if (c.kind == BotStateKind::running) {
            // "@mybot" is set in semibold, wider than the same text all regular.
            const QFontMetricsF regular(LP::font(13.5));
            // The size hint exceeds the all-regular advance by more than a pixel only when part of
            // the text is set heavier.
            EXPECT_GT(banner.text()->sizeHint().width(), regular.horizontalAdvance(banner.text()->text()) + 1);
        }

        const QImage image = banner.grab().toImage();
        const int middle = image.height() / 2;
        // Three probes along the middle row, from the outer edge inward: border at x 0, fill at 7,
        // dot at 15 + 4.
        EXPECT_TRUE(near(image.pixelColor(15 + 4, middle), c.dot)) << "dot";
        EXPECT_TRUE(near(image.pixelColor(7, middle), c.fill)) << "fill";
        EXPECT_TRUE(near(image.pixelColor(0, middle), c.edge)) << "edge";
        EXPECT_TRUE(near(banner.dotColour(), c.dot));
    }
}

TEST_F(SettingsTabsTest, ConnectStoresTheFieldAsTypedAndRestartsTheRunningBotWithIt) {
    settings.setTelegramToken(std::string("100:OLD"));
    startRunning();
    auto tab = makeTab<SettingsTelegramTab>();
    LPTextField& field = *tab->tokenField();
    // The bot runs on the stored old token, yet the field starts empty and Connect stays disabled
    // until something is typed.
    EXPECT_TRUE(field.text().isEmpty()) << "a stored token never comes into the field";
    EXPECT_EQ(field.placeholderText(), bullets);
    EXPECT_EQ(field.echoMode(), QLineEdit::Password);
    EXPECT_FALSE(tab->connectButton()->isEnabled());

    click(tab->showTokenButton());
    EXPECT_EQ(field.echoMode(), QLineEdit::Normal);
    EXPECT_EQ(tab->showTokenButton()->text(), "Скрыть");
    EXPECT_EQ(field.placeholderText(), "123456789:AA…");
    click(tab->showTokenButton());
    EXPECT_EQ(field.echoMode(), QLineEdit::Password);
    EXPECT_EQ(tab->showTokenButton()->text(), "Показать");

    // The new getMe is held, so the tab can be checked while the bot is still connecting.
    server.replyAlways("getMe", held(Reply::ok(R"({"id":1,"username":"newbot"})")));
    // The getMe count from before connecting, so the wait below finds the call made with the new
    // token.
    const size_t identities = server.calls("getMe").size();
    QTest::keyClicks(&field, "200:NEW");
    click(tab->connectButton());
    EXPECT_EQ(settings.telegramToken(), "200:NEW");
    EXPECT_TRUE(settings.telegramEnabled());
    EXPECT_TRUE(field.text().isEmpty());
    EXPECT_FALSE(tab->connectButton()->isEnabled());
    EXPECT_EQ(tab->banner()->state(), TelegramBotState::connecting()) << "connecting shows at once";
    EXPECT_EQ(field.placeholderText(), bullets);
    ASSERT_TRUE(waitFor([&] { return server.calls("getMe").size() > identities; }));
    EXPECT_EQ(lastToken(server, "getMe"), "200:NEW");
    // Lets the held getMe answer as newbot, which the banner must then show as running.
    server.release();
    EXPECT_TRUE(waitFor([&] { return tab->banner()->state() == TelegramBotState::running("newbot"); }));
}

TEST_F(SettingsTabsTest, TokensAreStoredExactlyAsTyped) {
    auto tab = makeTab<SettingsTelegramTab>();
    EXPECT_EQ(tab->tokenField()->placeholderText(), "123456789:AA…") << "no token stored";
    // A lone blank, a padded token and a 10000-character one: none is trimmed or refused on
    // storing.
    for (const std::string& typed : {std::string(" "), std::string("  42:AB  "), std::string(10000, 'x')}) {
        tab->tokenField()->setText(QString::fromStdString(typed));
        click(tab->connectButton());
        EXPECT_EQ(settings.telegramToken(), typed);
        // Stopped each round, so every connect starts the bot afresh.
        bot->stop();
    }
}

TEST_F(SettingsTabsTest, DisconnectStopsTheBotAndKeepsTheToken) {
    settings.setTelegramToken(std::string("100:KEEP"));
    settings.setTelegramEnabled(true);
    startRunning();
    auto tab = makeTab<SettingsTelegramTab>();
    // While the bot runs the banner's button disconnects it.
    click(tab->banner()->button());
    EXPECT_EQ(bot->state(), TelegramBotState::stopped());
    EXPECT_EQ(tab->banner()->state(), TelegramBotState::stopped());
    EXPECT_FALSE(tab->banner()->button()->isVisible());
    EXPECT_FALSE(settings.telegramEnabled());
    EXPECT_EQ(settings.telegramToken(), "100:KEEP");
}

// The retry of a failed bot restarts it with the token it has when nothing
// is typed; storing the empty field would have deleted that token.
TEST_F(SettingsTabsTest, TryAgainWithAnEmptyFieldKeepsTheStoredToken) {
    settings.setTelegramToken(std::string("300:KEEP"));
    server.replyOnce("getMe", botAPIError(401, "Unauthorized"));
    // Only the first getMe is refused, so the retry's getMe succeeds.
    server.replyAlways("getMe", Reply::ok(R"({"id":1,"username":"mybot"})"));
    bot->start(queue);
    auto tab = makeTab<SettingsTelegramTab>();
    ASSERT_TRUE(waitFor([&] { return tab->banner()->state().kind == BotStateKind::failed; }));

    // In the failed state the banner's button is the retry.
    click(tab->banner()->button());
    EXPECT_EQ(settings.telegramToken(), "300:KEEP");
    EXPECT_TRUE(settings.telegramEnabled());
    ASSERT_TRUE(waitFor([&] { return tab->banner()->state() == TelegramBotState::running("mybot"); }));
    EXPECT_EQ(lastToken(server, "getMe"), "300:KEEP");

    // With text in the field the retry stores it first.
    bot->stop();
    // One more refusal puts the bot back into the failed state for the second half.
    server.replyOnce("getMe", botAPIError(401, "Unauthorized"));
    bot->start(queue);
    ASSERT_TRUE(waitFor([&] { return tab->banner()->state().kind == BotStateKind::failed; }));
    QTest::keyClicks(tab->tokenField(), "400:TYPED");
    click(tab->banner()->button());
    EXPECT_EQ(settings.telegramToken(), "400:TYPED");
    EXPECT_TRUE(tab->tokenField()->text().isEmpty());
    ASSERT_TRUE(waitFor([&] { return tab->banner()->state().isRunning(); }));
    EXPECT_EQ(lastToken(server, "getMe"), "400:TYPED");
}

TEST_F(SettingsTabsTest, AFailedSecretsWriteShowsTheErrorAndKeepsTheTypedToken) {
    auto tab = makeTab<SettingsTelegramTab>();
    EXPECT_FALSE(tab->tokenError()->isVisible());
    // A directory at the secrets file's path makes writing the token fail.
    std::filesystem::create_directory(folder / "secrets.dat");
    QTest::keyClicks(tab->tokenField(), "500:LOST");
    click(tab->connectButton());
    EXPECT_TRUE(tab->tokenError()->isVisible());
    EXPECT_EQ(tab->tokenError()->text(), "Не удалось записать файл секретов — токен не сохранён.");
    // The typed token stays in the field so it is not lost with the failed write.
    EXPECT_EQ(tab->tokenField()->text(), "500:LOST");
    EXPECT_FALSE(settings.telegramEnabled()) << "connecting stops after the failed write";
    EXPECT_EQ(bot->state(), TelegramBotState::stopped());
    EXPECT_TRUE(server.calls("getMe").empty());

    // With the directory gone the same typed token stores on the next Connect.
    std::filesystem::remove(folder / "secrets.dat");
    click(tab->connectButton());
    EXPECT_FALSE(tab->tokenError()->isVisible());
    EXPECT_EQ(settings.telegramToken(), "500:LOST");
    EXPECT_TRUE(tab->tokenField()->text().isEmpty());
}

TEST_F(SettingsTabsTest, TheTestMessageNeedsAnOwnerAndShowsItsOutcome) {
    {
        auto tab = makeTab<SettingsTelegramTab>();
        EXPECT_FALSE(tab->testButton()->isEnabled());
        EXPECT_TRUE(tab->ownerNote()->isVisible());
        EXPECT_EQ(tab->ownerNote()->text(),
                  "Сначала напишите боту и отметьте себя владельцем — иначе отправлять некому.");
    }
    settings.setTelegramToken(std::string("600:TOKEN"));
    settings.setTelegramOwnerChatID(77);
    auto tab = makeTab<SettingsTelegramTab>();
    EXPECT_FALSE(tab->ownerNote()->isVisible());

    // The bot is stopped: the message still goes out, and the answer comes in
    // the language in force when it arrives.
    server.replyOnce("sendMessage", held(Reply::ok(R"({"message_id":1})")));
    click(tab->testButton());
    EXPECT_TRUE(tab->isChecking());
    EXPECT_TRUE(tab->testSpinner()->isVisible());
    EXPECT_FALSE(tab->testButton()->isEnabled());
    EXPECT_FALSE(tab->testResult()->isVisible());
    // Waits for the request to reach the server before switching language, so only the held answer
    // is still to come.
    ASSERT_TRUE(waitFor([&] { return server.calls("sendMessage").size() == 1; }));
    EXPECT_EQ(bodyOf(server.calls("sendMessage")[0]).at("chat_id"), 77);
    localizer.setLanguage(InterfaceLanguage::english);
    server.release();
    ASSERT_TRUE(waitFor([&] { return !tab->isChecking(); }));
    EXPECT_FALSE(tab->testSpinner()->isVisible());
    EXPECT_TRUE(tab->testButton()->isEnabled());
    EXPECT_EQ(tab->testResult()->text(), "Sent — check the chat with your bot.");
    // Success is drawn in a quiet ink; the refusal below must be drawn in the error colour.
    EXPECT_TRUE(near(tab->testResult()->textColour(), LP::C::inkThird));

    server.replyOnce("sendMessage", held(botAPIError(400, "Bad Request: chat not found")));
    click(tab->testButton());
    // Clicked while the earlier result is shown: the new check hides it before any answer.
    EXPECT_FALSE(tab->testResult()->isVisible()) << "a new check clears the old result at once";
    ASSERT_TRUE(waitFor([&] { return server.calls("sendMessage").size() == 2; }));
    server.release();
    ASSERT_TRUE(waitFor([&] { return !tab->isChecking(); }));
    EXPECT_EQ(tab->testResult()->text(), "Telegram ответил 400: Bad Request: chat not found");
    EXPECT_TRUE(near(tab->testResult()->textColour(), LP::C::error));
    EXPECT_TRUE(tab->testResult()->hasHeightForWidth()) << "a long answer wraps";
}

TEST_F(SettingsTabsTest, WaitingChatsAreAllowedOrDeclinedFromTheirCards) {
    settings.setTelegramToken(std::string("700:TOKEN"));
    startRunning();
    auto tab = makeTab<SettingsTelegramTab>();
    EXPECT_EQ(tab->pendingSection(), nullptr) << "no section without requests";

    strangerWrites(501, "Мария");
    // A negative id and markup characters in the name; the card must show them as typed.
    strangerWrites(-502, "Пётр & <b>Co</b>");
    ASSERT_EQ(pendingCards(*tab),
              (std::vector<std::string>{"Мария | Написал боту · id 501", "Пётр & <b>Co</b> | Написал боту · id -502"}));

    const auto cards = tab->pendingSection()->findChildren<PendingChatCard*>();
    click(cards[0]->allowButton());
    EXPECT_EQ(settings.telegramAllowedChats(), std::vector<int64_t>{501});
    // Allowing adds the chat but leaves the owner id at 0.
    EXPECT_EQ(settings.telegramOwnerChatID(), 0) << "allowing never makes an owner";
    // Built from the system clock, not the fixture's now, since the bot stamps the approval with
    // the current day.
    const std::string today = formatLocalDateFromSkeleton(std::chrono::system_clock::now(), "ru_RU", "dMMMM");
    EXPECT_EQ(allowedRows(*tab),
              std::vector<std::string>{"Мария | разрешено " + today + " | Сделать владельцем | Убрать"});
    EXPECT_EQ(pendingCards(*tab), std::vector<std::string>{"Пётр & <b>Co</b> | Написал боту · id -502"});
    ASSERT_TRUE(waitFor([&] { return server.calls("sendMessage").size() >= 3; }));

    click(tab->pendingSection()->findChild<PendingChatCard*>()->declineButton());
    EXPECT_EQ(tab->pendingSection(), nullptr);
    EXPECT_EQ(settings.telegramAllowedChats(), std::vector<int64_t>{501});
    ASSERT_TRUE(waitFor([&] { return server.calls("sendMessage").size() >= 4; }));
    std::map<int64_t, std::string> said;
    // Collected by chat id, so the check does not depend on the order of the bot's messages.
    for (const auto& call : server.calls("sendMessage")) said[bodyOf(call).at("chat_id")] = bodyOf(call).at("text");
    EXPECT_EQ(said[501], "Доступ открыт. Пришлите голосовое, аудио или видео — расшифрую и верну текст.");
    EXPECT_EQ(said[-502], "Владелец не открыл доступ. Обратитесь к нему напрямую.");
}

TEST_F(SettingsTabsTest, AllowedChatsShowTheOwnerAndTheirDatesAndCanBeRemoved) {
    {
        auto tab = makeTab<SettingsTelegramTab>();
        ASSERT_NE(tab->findChild<LPText*>("noAllowedChats"), nullptr);
        EXPECT_EQ(tab->findChild<LPText*>("noAllowedChats")->text(),
                  "Пока никто. Список пополняется только так: человек пишет боту «Старт», вы разрешаете.");
        EXPECT_EQ(tab->findChild<AllowedChatsList*>(), nullptr);
    }
    // A negative group id and the smallest int64_t check that ids of any sign and size are listed.
    const int64_t group = -1001234567890;
    const int64_t extreme = std::numeric_limits<int64_t>::min();
    // The group is listed twice and each entry gets its own row.
    settings.setTelegramAllowedChats({10, group, extreme, group});
    settings.setTelegramOwnerChatID(10);
    defaults.set("telegramPeerNames",
                 platform::DefaultsDictionary{{"10", "Анна"}, {std::to_string(group), "Группа & <b>"}});
    // Only the group has an approval time, the fixture's own now, which shows as the day in the
    // expected rows; the other rows show no date.
    defaults.set("telegramAllowedDates", platform::DefaultsDictionary{{std::to_string(group), 1772701200.0}});
    auto tab = makeTab<SettingsTelegramTab>();
    const std::string minimum = std::to_string(extreme);
    EXPECT_EQ(allowedRows(*tab), (std::vector<std::string>{
                                     "Анна | владелец",
                                     "Группа & <b> | разрешено 5 марта | Сделать владельцем | Убрать",
                                     "id " + minimum + " | разрешено | Сделать владельцем | Убрать",
                                     "Группа & <b> | разрешено 5 марта | Сделать владельцем | Убрать",
                                 }));
    localizer.setLanguage(InterfaceLanguage::english);
    EXPECT_EQ(allowedRows(*tab), (std::vector<std::string>{
                                     "Анна | owner",
                                     "Группа & <b> | approved March 5 | Make owner | Remove",
                                     "id " + minimum + " | approved | Make owner | Remove",
                                     "Группа & <b> | approved March 5 | Make owner | Remove",
                                 }));
    // Back to Russian, so the rows below are matched in Russian.
    localizer.setLanguage(InterfaceLanguage::russian);

    // Row 1 is the group's first row; both of its rows turn into owner rows and chat 10 loses the
    // owner mark.
    click(rowButton(*tab, 1, "makeOwner"));
    EXPECT_EQ(settings.telegramOwnerChatID(), group);
    EXPECT_EQ(allowedRows(*tab), (std::vector<std::string>{
                                     "Анна | разрешено | Сделать владельцем | Убрать",
                                     "Группа & <b> | владелец",
                                     "id " + minimum + " | разрешено | Сделать владельцем | Убрать",
                                     "Группа & <b> | владелец",
                                 }));

    // Chat 10 is made owner again, so the group rows are ordinary before removal.
    click(rowButton(*tab, 0, "makeOwner"));
    const size_t requests = server.requests().size();
    // Removing row 1 drops every entry of the group from the allowed list.
    click(rowButton(*tab, 1, "remove"));
    EXPECT_EQ(settings.telegramAllowedChats(), (std::vector<int64_t>{10, extreme}))
        << "every entry of the chat goes, the others keep their order";
    // Its name and approval time stay stored after removal.
    EXPECT_EQ(settings.telegramPeerName(group), "Группа & <b>");
    EXPECT_TRUE(settings.telegramAllowedAt(group).has_value());
    EXPECT_EQ(allowedRows(*tab), (std::vector<std::string>{
                                     "Анна | владелец",
                                     "id " + minimum + " | разрешено | Сделать владельцем | Убрать",
                                 }));
    // A short wait so any message the removal might send would have reached the server.
    QTest::qWait(50);
    EXPECT_EQ(server.requests().size(), requests) << "removing tells nobody";

    // Allowed again, the chat keeps the date of its first approval.
    bot->allow(group);
    // Re-allowed after chat 10 and the extreme id, so the group is now the third row and shows its
    // first approval date.
    EXPECT_EQ(allowedRows(*makeTab<SettingsTelegramTab>())[2],
              "Группа & <b> | разрешено 5 марта | Сделать владельцем | Убрать");

    settings.setTelegramOwnerChatID(0);
    settings.setTelegramAllowedChats({10});
    auto single = makeTab<SettingsTelegramTab>();
    // Removing the only allowed chat replaces the list with the empty-list text.
    click(rowButton(*single, 0, "remove"));
    EXPECT_TRUE(settings.telegramAllowedChats().empty());
    EXPECT_EQ(single->findChild<AllowedChatsList*>(), nullptr);
    ASSERT_NE(single->findChild<LPText*>("noAllowedChats"), nullptr);
}

TEST_F(SettingsTabsTest, LongNamesAreElidedAndKeepClearOfTheButtons) {
    // 300 wide letters guarantee the name cannot fit the row at the tab's width.
    const std::string longName = "Очень длинное имя собеседника, " + std::string(300, 'W');
    settings.setTelegramToken(std::string("900:TOKEN"));
    settings.setTelegramAllowedChats({5, 7});
    defaults.set("telegramPeerNames", platform::DefaultsDictionary{{"5", longName}});
    startRunning();
    auto tab = makeTab<SettingsTelegramTab>();
    strangerWrites(6, longName);
    // Gives the new pending card time to be laid out before its geometry is read.
    QTest::qWait(50);

    QWidget* row = tab->findChildren<QWidget*>("allowedChatRow").value(0);
    ASSERT_NE(rowButton(*tab, 0, "makeOwner"), nullptr);
    auto* name = row->findChild<LPText*>("name");
    EXPECT_NE(name->shownText(), name->text()) << "elided";
    // Name, status and first button must not overlap, each ending at or before the next begins.
    EXPECT_LE(name->geometry().right(), row->findChild<LPText*>("status")->geometry().left());
    EXPECT_LE(row->findChild<LPText*>("status")->geometry().right(),
              rowButton(*tab, 0, "makeOwner")->geometry().left());

    auto* card = tab->pendingSection()->findChild<PendingChatCard*>();
    const QRect cardName = card->findChildren<LPText*>()[0]->geometry();
    EXPECT_LE(cardName.right(), card->allowButton()->geometry().left());
    // The decline button must still end within the card despite the long name.
    EXPECT_LE(card->declineButton()->geometry().right(), card->width());
}

TEST_F(SettingsTabsTest, ReplySwitchesWriteOnlyOnAChange) {
    auto tab = makeTab<SettingsTelegramTab>();
    // Reading the switches to show them stores nothing.
    EXPECT_FALSE(defaults.object("telegramReplySummary").has_value()) << "showing the tab writes nothing";
    EXPECT_FALSE(defaults.object("telegramReplyFullText").has_value());
    EXPECT_TRUE(tab->replySummarySwitch()->isOn());
    QTest::mouseClick(tab->replySummarySwitch()->switchControl(), Qt::LeftButton);
    EXPECT_FALSE(settings.telegramReplySummary());
    // Turning off one switch stores only that key.
    EXPECT_FALSE(defaults.object("telegramReplyFullText").has_value());
    QTest::mouseClick(tab->replyFullTextSwitch()->switchControl(), Qt::LeftButton);
    EXPECT_FALSE(settings.telegramReplyFullText());
    // A tab built after the change shows the stored value.
    EXPECT_FALSE(makeTab<SettingsTelegramTab>()->replySummarySwitch()->isOn()) << "a new tab reads them again";
}

TEST_F(SettingsTabsTest, ALanguageSwitchChangesEveryTextOfTheTab) {
    auto tab = makeTab<SettingsTelegramTab>();
    localizer.setLanguage(InterfaceLanguage::english);
    std::vector<std::string> captions;
    // Captions are compared as one ordered list, so a missing, extra or reordered caption also
    // fails.
    for (auto* caption : tab->findChildren<LPCaption*>()) captions.push_back(caption->text().toStdString());
    EXPECT_EQ(captions, (std::vector<std::string>{"TOKEN", "CONNECTION CHECK", "WHO CAN SEND RECORDINGS",
                                                  "WHAT THE BOT SENDS BACK"}));
    EXPECT_EQ(tab->banner()->text()->text(),
              "The bot isn’t connected. Send it a voice message and it sends back a summary.");
    EXPECT_EQ(tab->showTokenButton()->text(), "Show");
    EXPECT_EQ(tab->connectButton()->text(), "Connect");
    EXPECT_EQ(tab->testButton()->text(), "Send a test message");
    EXPECT_EQ(tab->ownerNote()->text(),
              "Message the bot first and mark yourself as the owner — otherwise there’s nobody to send to.");
    EXPECT_EQ(tab->findChild<LPText*>("noAllowedChats")->text(),
              "Nobody yet. The list grows one way only: someone messages the bot, you approve them.");
    EXPECT_EQ(tab->replySummarySwitch()->findChild<QLabel*>()->text(), "Summary as a message");
    EXPECT_EQ(tab->replyFullTextSwitch()->findChild<QLabel*>()->text(), "Full text as a file");
}

}  // namespace
}  // namespace lorvane::testing
