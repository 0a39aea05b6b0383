/*
 * Drives the Telegram onboarding step against a fake Bot API server. Each test scripts the
 * server's replies (answered, held until `release`, or failing with a status) and then checks
 * which of the five pages the step shows, what they say, and what reaches the settings, the
 * secrets file and the advance callback. The covered paths include the token form's Connect and
 * Skip, the waiting page's link and Skip, and confirming or declining a candidate chat. They also
 * cover a test message that fails or answers late, and network or token failures with their retry
 * and skip buttons. Several tests switch the localizer to English to check that shown texts are
 * rebuilt in place.
 */
#include "../Widgets/PixelChecks.h"
#include "Lorvane/UI/Onboarding/TelegramCandidatePage.h"
#include "Lorvane/UI/Onboarding/TelegramCheckingPage.h"
#include "Lorvane/UI/Onboarding/TelegramFailurePage.h"
#include "Lorvane/UI/Onboarding/TelegramTokenForm.h"
#include "Lorvane/UI/Onboarding/TelegramWaitingPage.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPSpinner.h"
#include "Lorvane/UI/Widgets/LPText.h"
#include "Lorvane/UI/Widgets/LPTextField.h"
#include "TelegramStepFixture.h"

#include <QAbstractButton>
#include <QTest>

#include <gtest/gtest.h>

using lorvane::testing::lastToken;

namespace lorvane::testing {
namespace {

using Reply = BotAPIServer::Reply;
using Page = TelegramStep::Page;

// With this getMe answer the page names the bot "@mybot" and links to t.me/mybot.
const Reply mybot = Reply::ok(R"({"id": 1, "is_bot": true, "username": "mybot"})");

// The cases run in order on one page, and each one starts from the bot state the previous one left
// behind.
TEST_F(TelegramStepTest, EachBotStateTheServerProducesPicksItsPage) {
    settings.setTelegramToken(std::string("100:TOKEN"));
    auto step = makeStep();
    // Each case restarts the bot against the replies it scripts.
    const auto restart = [&](const std::function<void()>& script) {
        // The bot is stopped first so it makes no new requests. Held replies are then released so
        // the old requests finish. The new replies are scripted before `start` so the first
        // request already sees them.
        bot->stop();
        server.release();
        script();
        bot->start(queue);
    };
    const struct Case {
        const char* name;
        std::function<void()> produce;
        Page page;
    } cases[] = {
        {"never started", [] {}, Page::tokenForm},
        {"getMe answered 401", [&] { restart([&] { server.replyAlways("getMe", botAPIError(401, "Unauthorized")); }); },
         Page::failure},
        {"getMe held", [&] { restart([&] { server.replyAlways("getMe", held(mybot)); }); }, Page::checking},
        {"getUpdates answered 409",
         [&] {
             // A 409 on getUpdates puts the bot into the conflict state, and the page answers that
             // with the token form, not the failure page.
             restart([&] {
                 // Kept for the next case, which scripts only getUpdates and relies on this getMe
                 // answer still being in place.
                 server.replyAlways("getMe", mybot);
                 server.replyAlways("getUpdates", botAPIError(409, "Conflict: terminated by other getUpdates request"));
             });
         },
         Page::tokenForm},
        {"getMe answered", [&] { restart([&] { server.replyAlways("getUpdates", held(Reply::ok("[]"))); }); },
         Page::waiting},
        {"a stranger writes", [&] { strangerWrites(42, "Рабочий Чат"); }, Page::candidate},
    };
    // SCOPED_TRACE labels any failure inside an iteration with the case's name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.produce();
        ASSERT_TRUE(waitForPage(*step, c.page));
        // Exactly one of the five pages is visible at a time.
        EXPECT_EQ(step->tokenForm()->isVisible(), c.page == Page::tokenForm);
        EXPECT_EQ(step->checkingPage()->isVisible(), c.page == Page::checking);
        EXPECT_EQ(step->waitingPage()->isVisible(), c.page == Page::waiting);
        EXPECT_EQ(step->candidatePage()->isVisible(), c.page == Page::candidate);
        EXPECT_EQ(step->failurePage()->isVisible(), c.page == Page::failure);
    }
    // The last case left the bot running.
    EXPECT_EQ(bot->state().kind, TelegramBotState::Kind::running);
    EXPECT_EQ(step->candidatePage()->nameText()->text(), "Рабочий Чат");
    // No bot state advances the flow on its own.
    EXPECT_TRUE(advances.empty());

    // Without a stored token the bot fails at once, with its own text.
    bot->stop();
    // With no token, `start` fails with the bot's own message and makes no request to the server.
    settings.setTelegramToken(std::nullopt);
    bot->start(queue);
    ASSERT_TRUE(waitForPage(*step, Page::failure));
    EXPECT_EQ(step->failurePage()->headingText()->text(), "Не вышло подключиться");
    EXPECT_EQ(step->failurePage()->bodyText()->text(), "Не задан токен бота");
    // This failure's body uses the muted ink; the network failure further down uses the body ink.
    EXPECT_TRUE(near(step->failurePage()->bodyText()->textColour(), LP::C::inkThird));
}

TEST_F(TelegramStepTest, ShowingThePageReadsTheBotEvenWhenTheModelWasNotRefreshed) {
    settings.setTelegramToken(std::string("100:TOKEN"));
    // With no observer, the model hears nothing of the bot and keeps reporting stopped.
    bot->setObserver(nullptr);
    server.replyAlways("getMe", mybot);
    bot->start(queue);
    ASSERT_TRUE(waitFor([&] { return bot->state().isRunning(); }));
    ASSERT_EQ(model->telegramState(), TelegramBotState::stopped());
    // Building the page reads the bot's state directly, so it opens on waiting even though the
    // model still says stopped.
    auto step = makeStep();
    EXPECT_EQ(step->page(), Page::waiting);
    EXPECT_EQ(step->waitingPage()->badgeText(), "Токен принят · бот @mybot");
}

// Connect is enabled by any non-empty text, and the token is stored with no trimming or checks.
TEST_F(TelegramStepTest, ConnectNeedsANonEmptyFieldAndStoresItExactlyAsTyped) {
    auto step = makeStep();
    TelegramTokenForm& form = *step->tokenForm();
    EXPECT_FALSE(form.connectButton()->isEnabled());
    EXPECT_EQ(form.field()->placeholderText(), "123456789:AA…");
    // A single space is enough to enable Connect.
    QTest::keyClick(form.field(), Qt::Key_Space);
    EXPECT_TRUE(form.connectButton()->isEnabled()) << "a single blank is a token to try";
    // Return in the field does not trigger Connect; no getMe request reaches the server.
    QTest::keyClick(form.field(), Qt::Key_Return);
    EXPECT_TRUE(server.calls("getMe").empty()) << "Return does nothing";

    server.replyAlways("getMe", held(mybot));
    // The inputs are a lone blank, blanks and a tab around a token, control bytes, and a
    // 10000-character string. Each is stored byte for byte.
    for (const std::string& typed :
         {std::string(" "), std::string("  42:AB\t "), std::string("1:\x01\x7f"), std::string(10000, 'x')}) {
        // The trace is cut to 12 characters so the long input stays readable.
        SCOPED_TRACE(typed.substr(0, 12));
        // Stopping the bot and refreshing the model brings the form back for the next input.
        bot->stop();
        model->refreshTelegram();
        ASSERT_EQ(step->page(), Page::tokenForm);
        form.field()->setText(QString::fromStdString(typed));
        click(form.connectButton());
        // Connect sets the model to connecting before any reply comes back, so the checking page
        // shows within the click.
        EXPECT_EQ(step->page(), Page::checking) << "the model shows connecting at once";
        EXPECT_EQ(model->telegramState(), TelegramBotState::connecting());
        EXPECT_TRUE(form.field()->text().isEmpty());
        EXPECT_TRUE(settings.telegramEnabled());
        // A fresh `SecretStore` over the same file proves the token reached the disk, not just
        // memory.
        SecretStore stored(folder / "secrets.dat");
        EXPECT_EQ(Settings(defaults, stored).telegramToken(), typed) << "read back from the secrets file";
        // Lets go of the held getMe so the next round's `stop` is not left waiting on it.
        server.release();
    }
    EXPECT_TRUE(advances.empty());
}

TEST_F(TelegramStepTest, ConnectRestartsARunningBotWithTheNewToken) {
    settings.setTelegramToken(std::string("100:OLD"));
    startRunning();
    // The running bot shows the waiting page; a conflict brings the form back.
    server.replyAlways("getUpdates", botAPIError(409, "Conflict: terminated by other getUpdates request"));
    server.release();
    ASSERT_TRUE(waitFor([&] { return bot->state().kind == TelegramBotState::Kind::conflict; }));
    auto step = makeStep();
    ASSERT_EQ(step->page(), Page::tokenForm);
    // Both replies are held so the page can be caught in checking before anything is answered.
    server.replyAlways("getMe", held(Reply::ok(R"({"id": 2, "username": "newbot"})")));
    server.replyAlways("getUpdates", held(Reply::ok("[]")));
    step->tokenForm()->field()->setText("200:NEW");
    click(step->tokenForm()->connectButton());
    EXPECT_EQ(step->page(), Page::checking);
    // The restarted bot asks with the new token; a call with the old one would not satisfy this
    // wait.
    ASSERT_TRUE(waitFor([&] { return lastToken(server, "getMe") == "200:NEW"; }));
    server.release();
    // After release, the new getMe answer names the bot "newbot" on the waiting page.
    ASSERT_TRUE(waitForPage(*step, Page::waiting));
    EXPECT_EQ(step->waitingPage()->badgeText(), "Токен принят · бот @newbot");
}

TEST_F(TelegramStepTest, TheTokenFormsSkipStoresTheClosingStepAndNothingElse) {
    auto step = makeStep();
    // Text typed but not connected is dropped when the user skips.
    step->tokenForm()->field()->setText("300:TYPED");
    click(step->tokenForm()->skipButton());
    EXPECT_EQ(advances, std::vector<int64_t>{3});
    EXPECT_EQ(settings.onboardingStep(), 3);
    EXPECT_FALSE(settings.telegramEnabled());
    EXPECT_EQ(settings.telegramToken(), std::nullopt);
    // Skipping never created the secrets file.
    EXPECT_FALSE(std::filesystem::exists(folder / "secrets.dat"));
    EXPECT_EQ(bot->state(), TelegramBotState::stopped());
}

TEST_F(TelegramStepTest, AFailedTokenWriteShowsTheLineAndLeavesTheBotAlone) {
    auto step = makeStep();
    TelegramTokenForm& form = *step->tokenForm();
    EXPECT_FALSE(form.errorLine()->isVisible());
    // A folder at the secrets file's path makes the token write fail.
    std::filesystem::create_directory(folder / "secrets.dat");
    form.field()->setText("500:LOST");
    click(form.connectButton());
    EXPECT_TRUE(form.errorLine()->isVisible());
    EXPECT_EQ(form.errorLine()->text(), "Не удалось записать файл секретов — токен не сохранён.");
    EXPECT_TRUE(near(form.errorLine()->textColour(), LP::C::error));
    // The typed text stays in the field so it can be tried again.
    EXPECT_EQ(form.field()->text(), "500:LOST");
    EXPECT_EQ(step->page(), Page::tokenForm);
    // A failed write does not start the bot.
    EXPECT_EQ(bot->state(), TelegramBotState::stopped());
    EXPECT_FALSE(settings.telegramEnabled());

    model->services().localizer.setLanguage(InterfaceLanguage::english);
    // The error line is rebuilt in the new language while it is showing.
    EXPECT_EQ(form.errorLine()->text(), "Couldn’t write the secrets file — the token isn’t saved.");

    // With the folder gone, the same text now saves and the bot starts.
    std::filesystem::remove(folder / "secrets.dat");
    server.replyAlways("getMe", held(mybot));
    click(form.connectButton());
    EXPECT_EQ(settings.telegramToken(), "500:LOST");
    EXPECT_EQ(step->page(), Page::checking);
    // The bot this Connect started asks first; the failed one before it asked nothing.
    ASSERT_TRUE(waitFor([&] { return lastToken(server, "getMe") == "500:LOST"; }));
    // One getMe in total shows that the failed Connect sent no request.
    EXPECT_EQ(server.calls("getMe").size(), 1u);
    bot->stop();
    model->refreshTelegram();
    ASSERT_EQ(step->page(), Page::tokenForm);
    // The line is cleared by the Connect that succeeded, not when the form comes back.
    EXPECT_FALSE(form.errorLine()->isVisible()) << "the next successful Connect removed the line";
}

TEST_F(TelegramStepTest, TheWaitingPageNamesTheBotOpensItAndSkipsWithTheBotRunning) {
    settings.setTelegramToken(std::string("100:TOKEN"));
    settings.setTelegramEnabled(true);
    startRunning();
    auto step = makeStep();
    TelegramWaitingPage& waiting = *step->waitingPage();
    ASSERT_EQ(step->page(), Page::waiting);
    EXPECT_EQ(waiting.badgeText(), "Токен принят · бот @mybot");
    EXPECT_EQ(waiting.linkText()->text(), "t.me/mybot");
    // The spinner turns while the page waits for someone to write to the bot.
    EXPECT_TRUE(waiting.spinner()->isTurning());

    // Events run for 20 ms before the badge is grabbed.
    QTest::qWait(20);
    const QImage badge = waiting.badge()->grab().toImage();
    const int middle = badge.height() / 2;
    EXPECT_TRUE(near(badge.pixelColor(13 + 3, middle), LP::C::accent)) << "the dot";
    EXPECT_TRUE(near(badge.pixelColor(13 + 7 + 2, middle), QColor(244, 241, 236))) << "between dot and text";
    EXPECT_TRUE(near(badge.pixelColor(badge.width() / 2, 0), LP::C::edgeToolbar)) << "the edge";

    click(waiting.openButton());
    // The link reaches `OpenedLinks` and not a browser.
    EXPECT_EQ(links.urls, std::vector<QUrl>{QUrl("https://t.me/mybot")});

    model->services().localizer.setLanguage(InterfaceLanguage::english);
    EXPECT_EQ(waiting.badgeText(), "Token accepted · bot @mybot");
    EXPECT_EQ(waiting.skipButton()->text(), "Skip and set this up later");
    // Skipping here leaves the bot running and Telegram enabled. The skip on the failure page
    // further down turns Telegram off.
    click(waiting.skipButton());
    EXPECT_EQ(advances, std::vector<int64_t>{3});
    EXPECT_TRUE(bot->state().isRunning());
    EXPECT_TRUE(settings.telegramEnabled());
}

TEST_F(TelegramStepTest, AUserNameThatMakesNoLinkOpensNothing) {
    // A space or a broken percent escape in the user name gives no valid URL.
    EXPECT_FALSE(telegramBotLink("bad name").isValid());
    EXPECT_FALSE(telegramBotLink("a%zz").isValid());
    EXPECT_EQ(telegramBotLink("my_bot"), QUrl("https://t.me/my_bot"));

    settings.setTelegramToken(std::string("100:TOKEN"));
    // The bot still runs with a user name that makes no link; only the open button is affected.
    server.replyAlways("getMe", Reply::ok(R"({"id": 1, "username": "bad name"})"));
    bot->start(queue);
    auto step = makeStep();
    ASSERT_TRUE(waitForPage(*step, Page::waiting));
    click(step->waitingPage()->openButton());
    // Nothing is passed to the desktop for an invalid URL.
    EXPECT_TRUE(links.urls.empty());
}

TEST_F(TelegramStepTest, ConfirmingTheOwnerSendsTheTestMessageAndItsSuccessEndsTheStep) {
    // Two chats are waiting, so admitting the first one leaves the second on the candidate page.
    auto step = stepWithWriters({{42, "рабочий чат"}, {43, "Второй"}});
    TelegramCandidatePage& candidate = *step->candidatePage();
    ASSERT_EQ(step->page(), Page::candidate);
    EXPECT_EQ(candidate.nameText()->text(), "рабочий чат");
    EXPECT_EQ(candidate.idText()->text(), "id 42");
    EXPECT_EQ(candidate.sentText()->text(), "Написал боту только что");
    // The initials are the upper-cased first letters of the first two words: "рабочий чат" gives
    // "РЧ".
    EXPECT_EQ(candidate.initialsText(), "РЧ");
    EXPECT_EQ(candidate.avatar()->size(), QSize(46, 46));
    EXPECT_TRUE(near(candidate.avatar()->grab().toImage().pixelColor(23, 3), QColor(228, 222, 211)));
    EXPECT_FALSE(candidate.spinner()->isVisible());
    EXPECT_FALSE(candidate.failureText()->isVisible());

    // ASSERT_NO_FATAL_FAILURE stops this test if the helper's own assertion failed.
    ASSERT_NO_FATAL_FAILURE(confirmWithTheSendHeld(*step));
    EXPECT_EQ(settings.telegramOwnerChatID(), 42);
    // The owner is also the only allowed chat.
    EXPECT_EQ(settings.telegramAllowedChats(), std::vector<int64_t>{42});
    // 42 is admitted at once; 43 shows while the test message is held.
    EXPECT_EQ(candidate.idText()->text(), "id 43");
    // The step stays in checking until the held test message is answered.
    EXPECT_TRUE(step->isChecking());
    EXPECT_TRUE(candidate.spinner()->isVisible());
    // Both buttons are disabled while checking, so a second confirm or decline cannot start.
    EXPECT_FALSE(candidate.confirmButton()->isEnabled());
    EXPECT_FALSE(candidate.declineButton()->isEnabled());
    // The access message goes out beside the test message.
    EXPECT_TRUE(waitFor([&] { return wasSent(42, "Доступ открыт"); }));
    // The step has not advanced while the test message is still held.
    EXPECT_TRUE(advances.empty());
    server.release();
    ASSERT_TRUE(waitFor([&] { return !step->isChecking(); }));
    // The test message's success asks for step 3.
    EXPECT_EQ(advances, std::vector<int64_t>{3});
    EXPECT_EQ(settings.onboardingStep(), 3);
}

TEST_F(TelegramStepTest, AFailedTestMessageKeepsTheOwnerAndStays) {
    auto step = stepWithWriters({{42, "Первый"}, {43, "Второй"}});
    // Every `sendMessage` fails with 400, including the test message.
    server.replyAlways("sendMessage", botAPIError(400, "Bad Request: chat not found"));
    click(step->candidatePage()->confirmButton());
    ASSERT_TRUE(waitFor([&] { return !step->isChecking(); }));
    TelegramCandidatePage& candidate = *step->candidatePage();
    ASSERT_EQ(step->page(), Page::candidate);
    EXPECT_TRUE(candidate.failureText()->isVisible());
    // The message joins the step's own prefix with the bot's error text.
    EXPECT_EQ(candidate.failureText()->text(),
              "Записал владельца, но сообщение не дошло: Telegram ответил 400: Bad Request: chat not found");
    EXPECT_TRUE(near(candidate.failureText()->textColour(), LP::C::error));
    EXPECT_TRUE(candidate.confirmButton()->isEnabled());
    EXPECT_FALSE(candidate.spinner()->isVisible());
    // The owner stays stored even though the message failed.
    EXPECT_EQ(settings.telegramOwnerChatID(), 42);
    EXPECT_TRUE(advances.empty());
    // The stored step is still 2, so the flow stays on the Telegram step.
    EXPECT_EQ(settings.onboardingStep(), 2);

    model->services().localizer.setLanguage(InterfaceLanguage::english);
    EXPECT_EQ(candidate.failureText()->text(),
              "Owner saved, but the message didn’t get through: Telegram ответил 400: Bad Request: chat not found");
}

TEST_F(TelegramStepTest, DecliningShowsTheNextRequestThenTheWaitingPage) {
    auto step = stepWithWriters({{42, "Первый"}, {43, "Второй"}});
    // Declining moves on to the next pending chat and sends a refusal to the one declined.
    click(step->candidatePage()->declineButton());
    EXPECT_EQ(step->candidatePage()->idText()->text(), "id 43");
    ASSERT_TRUE(waitFor([&] { return wasSent(42, "Владелец не открыл доступ"); }));
    click(step->candidatePage()->declineButton());
    // With no chats left, declining the last one returns to the waiting page with the bot still
    // running.
    EXPECT_EQ(step->page(), Page::waiting);
    EXPECT_TRUE(bot->state().isRunning());
    EXPECT_TRUE(settings.telegramAllowedChats().empty());
    // Declined chats are not allowed, and no owner is set.
    EXPECT_EQ(settings.telegramOwnerChatID(), 0);
    EXPECT_TRUE(advances.empty());
}

TEST_F(TelegramStepTest, ALateTestMessageNeverMovesAFinishedFlowBack) {
    auto step = stepWithWriters({{42, "Первый"}});
    ASSERT_NO_FATAL_FAILURE(confirmWithTheSendHeld(*step));
    // The one pending chat was admitted, so nothing is left to show but the waiting page.
    ASSERT_EQ(step->page(), Page::waiting) << "the only request was admitted";
    // Skipping asks for step 3 while the test message is still held.
    click(step->waitingPage()->skipButton());
    // "Open the library" on the closing page.
    settings.setOnboardingStep(4);
    // The late success arrives after the flow has moved on to step 4.
    server.release();
    ASSERT_TRUE(waitFor([&] { return !step->isChecking(); }));
    EXPECT_EQ(advances, std::vector<int64_t>{3});
    // The late answer asks for no second advance and leaves step 4 in place.
    EXPECT_EQ(settings.onboardingStep(), 4);
}

TEST_F(TelegramStepTest, ATestMessageThatOutlivesThePageStillEndsTheStep) {
    auto step = stepWithWriters({{42, "Первый"}});
    ASSERT_NO_FATAL_FAILURE(confirmWithTheSendHeld(*step));
    // The page is destroyed while the send is still held.
    step.reset();
    server.release();
    // The advance still arrives, because the callback belongs to the fixture and not to the page.
    ASSERT_TRUE(waitFor([&] { return !advances.empty(); }));
    EXPECT_EQ(advances, std::vector<int64_t>{3});
    EXPECT_EQ(settings.onboardingStep(), 3);
}

TEST_F(TelegramStepTest, ARefusedConnectionIsANetworkFailure) {
    std::string closed;
    {
        // A server made and destroyed in this scope leaves an address where connections are
        // refused.
        BotAPIServer gone;
        closed = gone.baseURL();
    }
    settings.setTelegramBaseURL(closed);
    settings.setTelegramToken(std::string("100:TOKEN"));
    settings.setTelegramEnabled(true);
    bot->start(queue);
    auto step = makeStep();
    // A refused connection shows the network failure page, not the token failure.
    ASSERT_TRUE(waitForPage(*step, Page::failure));
    TelegramFailurePage& failure = *step->failurePage();
    EXPECT_EQ(failure.headingText()->text(), "До Telegram не достучаться");
    EXPECT_EQ(failure.bodyText()->text().toStdString(),
              "Дело не в токене: этот компьютер не может открыть api.telegram.org. Так бывает, когда провайдер "
              "закрывает Telegram — помогает VPN или прокси в настройках. Всё остальное работает и без него: записи "
              "можно перетаскивать в окно или открывать через «Открыть с помощью» в файловом менеджере, и "
              "расшифровка идёт прямо на этом компьютере.");
    // This body uses the body ink, unlike the token failures.
    EXPECT_TRUE(near(failure.bodyText()->textColour(), LP::C::inkBody));
    model->services().localizer.setLanguage(InterfaceLanguage::english);
    EXPECT_EQ(failure.headingText()->text(), "Can’t reach Telegram");
    EXPECT_TRUE(
        failure.bodyText()->text().startsWith("It isn’t the token: this computer can’t reach api.telegram.org."));

    // Try again: the bot stops and the form returns; the token and the switch stay.
    click(failure.retryButton());
    EXPECT_EQ(step->page(), Page::tokenForm);
    EXPECT_EQ(bot->state(), TelegramBotState::stopped());
    EXPECT_EQ(settings.telegramToken(), "100:TOKEN");
    EXPECT_TRUE(settings.telegramEnabled());
    EXPECT_TRUE(advances.empty());
}

// A 401 on getMe is a token failure, shown with the text the bot produces.
TEST_F(TelegramStepTest, ARefusedTokenFailsWithTheBotsTextAndSkipTurnsTheBotOff) {
    settings.setTelegramToken(std::string("100:TOKEN"));
    settings.setTelegramEnabled(true);
    server.replyAlways("getMe", botAPIError(401, "Unauthorized"));
    bot->start(queue);
    auto step = makeStep();
    ASSERT_TRUE(waitForPage(*step, Page::failure));
    TelegramFailurePage& failure = *step->failurePage();
    EXPECT_EQ(failure.headingText()->text(), "Не вышло подключиться");
    EXPECT_EQ(failure.bodyText()->text(), "Токен бота не подошёл");

    // Skip on the failure page turns Telegram off and stops the bot, but the stored token stays.
    click(failure.skipButton());
    EXPECT_FALSE(settings.telegramEnabled());
    EXPECT_EQ(bot->state(), TelegramBotState::stopped());
    EXPECT_EQ(settings.telegramToken(), "100:TOKEN");
    EXPECT_EQ(advances, std::vector<int64_t>{3});
}

}  // namespace
}  // namespace lorvane::testing
