/*
 * Drives TelegramBot through its life against the fake server: a start without a token, connecting
 * through getMe, polling from the stored offset, stopping at any point, and the pauses after
 * failed or conflicting polls. Each test checks the state, the observer's list of states (one
 * entry per change), what the server was asked and what was logged, including that the token never
 * reaches the log.
 */
#include "LorvaneCore/Log/Logger.h"
#include "Telegram/TelegramBotFixture.h"

using namespace lorvane;
using namespace lorvane::testing;
using Reply = BotAPIServer::Reply;
using BotState = TelegramBotState;

namespace {

// The poll's JSON body must carry "offset"; at throws otherwise.
std::int64_t offsetOf(const BotAPIServer::RecordedRequest& poll) { return bodyOf(poll).at("offset"); }

}  // namespace

TEST_F(TelegramBotTest, WithoutATokenItFailsAndAsksNothing) {
    settings.setTelegramToken(std::nullopt);
    bot->start(queueDouble);
    // The second start changes nothing, so the observer sees one failed state only.
    bot->start(queueDouble);
    settle();
    EXPECT_EQ(bot->state(), BotState::failed("Не задан токен бота"));
    EXPECT_EQ(observer->states, std::vector<BotState>{BotState::failed("Не задан токен бота")});
    EXPECT_TRUE(server.requests().empty());

    settings.setTelegramToken(std::string(token));
    bot->start(queueDouble);
    EXPECT_EQ(bot->state(), BotState::connecting()) << "a failed start leaves no run behind";
}

TEST_F(TelegramBotTest, ConnectsThenPollsFromTheStoredOffset) {
    LogCapture log;
    settings.setTelegramUpdateOffset(17);
    startRunning();
    bot->start(queueDouble);  // does nothing while it runs
    ASSERT_TRUE(waitForCalls("getUpdates", 1));
    EXPECT_EQ(offsetOf(server.calls("getUpdates")[0]), 17);
    EXPECT_EQ(server.calls("getMe").size(), 1u);
    EXPECT_EQ(observer->states, (std::vector<BotState>{BotState::connecting(), BotState::running("tb")}));
    EXPECT_TRUE(log.contains("Телеграм: бот @tb на связи"));
    // No log line holds the secret part of the token, yet every request carried it.
    for (const auto& line : log.messages()) EXPECT_EQ(line.find("TOKEN-secret"), std::string::npos) << line;
    for (const auto& request : server.requests()) EXPECT_EQ(request.token, token);

    bot->stop();
    EXPECT_EQ(bot->state(), BotState::stopped());
    bot->stop();
    EXPECT_EQ(observer->states.size(), 3u) << "an equal state tells nobody";
}

TEST_F(TelegramBotTest, AnIdentityFailureStaysUntilAStop) {
    LogCapture log;
    server.replyOnce("getMe", Reply::answer(404, R"({"ok": false, "description": "Not Found"})"));
    bot->start(queueDouble);
    ASSERT_TRUE(pumpUntil([&] { return bot->state().kind == BotState::Kind::failed; }));
    // The failure text is taken from the state, so the log check below holds whatever wording the
    // client gave it.
    const std::string description = bot->state().payload;
    EXPECT_NE(description.find("Not Found"), std::string::npos) << description;
    EXPECT_TRUE(log.contains("Телеграм: подключиться не вышло — " + description));

    bot->start(queueDouble);
    settle();
    EXPECT_EQ(server.calls("getMe").size(), 1u) << "no retry, and a start without a stop does nothing";
    EXPECT_TRUE(server.calls("getUpdates").empty());

    bot->stop();
    startRunning();
    EXPECT_EQ(server.calls("getMe").size(), 2u);
}

TEST_F(TelegramBotTest, AStopWhileTheIdentityIsAskedLeavesItStopped) {
    Reply held = Reply::ok(R"({"username": "tb"})");
    held.held = true;
    server.replyOnce("getMe", held);
    bot->start(queueDouble);
    // The held getMe lets the stop land while the identity is still pending; its late answer must
    // not move the state to running.
    ASSERT_TRUE(server.waitForRequests(1, std::chrono::seconds(5)));
    bot->stop();
    server.release();
    settle();
    EXPECT_EQ(bot->state(), BotState::stopped());
    EXPECT_EQ(observer->states, (std::vector<BotState>{BotState::connecting(), BotState::stopped()}));
    EXPECT_TRUE(server.calls("getUpdates").empty());
}

TEST_F(TelegramBotTest, TheSoleAllowedChatBecomesOwner) {
    LogCapture log;
    // Two allowed chats give no owner, so 0 stays; with exactly one, that chat is written as owner
    // when the bot starts.
    settings.setTelegramAllowedChats({77, 78});
    startRunning();
    EXPECT_EQ(settings.telegramOwnerChatID(), 0);
    bot->stop();

    settings.setTelegramAllowedChats({77});
    startRunning();
    EXPECT_EQ(settings.telegramOwnerChatID(), 77);
    EXPECT_TRUE(log.contains("Телеграм: владельцем записан единственный разрешённый чат 77"));
}

TEST_F(TelegramBotTest, TheConfigurationComesFromTheSettings) {
    struct Case {
        std::string host;
        std::int64_t port;
        bool proxy;
    };
    // A proxy is only set when the host is non-empty and the port positive: port 0, port -5 and an
    // empty host each leave both fields empty.
    for (const Case& item : {Case{"proxy.lan", 3128, true}, Case{"proxy.lan", 0, false}, Case{"proxy.lan", -5, false},
                             Case{"", 3128, false}}) {
        SCOPED_TRACE(item.host + ":" + std::to_string(item.port));
        settings.setTelegramProxyHost(item.host);
        settings.setTelegramProxyPort(item.port);
        const auto configuration = bot->configuration();
        EXPECT_EQ(configuration.proxyHost.has_value(), item.proxy);
        EXPECT_EQ(configuration.proxyPort.has_value(), item.proxy);
        if (item.proxy) {
            EXPECT_EQ(*configuration.proxyPort, 3128);
        }
        EXPECT_EQ(configuration.token, token);
    }
    settings.setTelegramBaseURL("");
    EXPECT_EQ(bot->configuration().baseURL, TelegramConfiguration::defaultBaseURL);
}

TEST_F(TelegramBotTest, HandlesABatchInOrderAndStoresTheOffset) {
    settings.setTelegramUpdateOffset(41);
    settings.setTelegramAllowedChats({alice});
    // Updates 41 to 43 arrive in one batch, and the stored offset becomes the last id plus one, 43
    // + 1 = 44. The next poll answers an empty batch and the third is held by the fixture's
    // standing reply.
    nextPoll({textUpdate(41, alice, "one"), textUpdate(42, alice, "two"), textUpdate(43, alice, "three")});
    nextPoll({});
    startRunning();
    ASSERT_TRUE(waitForCalls("getUpdates", 3));
    EXPECT_EQ(settings.telegramUpdateOffset(), 44);
    const auto polls = server.calls("getUpdates");
    EXPECT_EQ(offsetOf(polls[0]), 41);
    EXPECT_EQ(offsetOf(polls[1]), 44);
    EXPECT_EQ(offsetOf(polls[2]), 44) << "an empty batch changes nothing";
    const auto replies = server.calls("sendMessage");
    ASSERT_EQ(replies.size(), 3u);
    // The answers to "one" and "three" are byte for byte the same.
    EXPECT_EQ(replies[0].body, replies[2].body);
    EXPECT_EQ(bodyOf(replies[0]).at("chat_id"), alice);
}

TEST_F(TelegramBotTest, AConflictPausesWithoutCountingAsAFailure) {
    LogCapture log;
    const Reply conflict = Reply::answer(409, R"({"ok": false, "description": "Conflict"})");
    const Reply failure = Reply::answer(500, R"({"ok": false, "description": "x"})");
    // The polls answer failure, failure, three conflicts, failure, then an empty batch, and the
    // eighth is held. The failures pause 2 and 4 s and each conflict pauses 15 s. The failure
    // after the conflicts pauses 8 s because the count went on from the first two failures.
    server.replyOnce("getUpdates", failure);
    server.replyOnce("getUpdates", failure);
    for (int index = 0; index < 3; ++index) server.replyOnce("getUpdates", conflict);
    server.replyOnce("getUpdates", failure);
    nextPoll({});
    startRunning();
    ASSERT_TRUE(waitForCalls("getUpdates", 8));
    settle();
    EXPECT_EQ(recordedPauses(), (std::vector<double>{2, 4, 15, 15, 15, 8}))
        << "conflicts do not reset the failure count either";
    EXPECT_EQ(observer->states,
              (std::vector<BotState>{BotState::connecting(), BotState::running("tb"), BotState::conflict(), BotState::running("tb")}))
        << "the failure after a conflict keeps the state; the next successful poll runs again";
    std::size_t conflictLines = 0;
    for (const auto& line : log.messages())
        if (line == "Телеграм: тот же токен опрашивается на другой машине") ++conflictLines;
    // Three conflicts in a row log one line.
    EXPECT_EQ(conflictLines, 1u);
}

TEST_F(TelegramBotTest, BrokenPollsBackOffAndASuccessResetsTheCount) {
    LogCapture log;
    const Reply failure = Reply::answer(500, R"({"ok": false, "description": "x"})");
    // Eight failures double the pause from 2 s up to a cap of 60 s: 2, 4, 8, 16, 32, 60, 60, 60.
    // The empty batch succeeds and resets the count, so the failure after it pauses 2 s again; the
    // eleventh poll is held.
    for (int index = 0; index < 8; ++index) server.replyOnce("getUpdates", failure);
    nextPoll({});
    server.replyOnce("getUpdates", failure);
    startRunning();
    ASSERT_TRUE(waitForCalls("getUpdates", 11));
    settle();
    EXPECT_EQ(recordedPauses(), (std::vector<double>{2, 4, 8, 16, 32, 60, 60, 60, 2}));
    EXPECT_EQ(bot->state(), BotState::running("tb"));
    std::vector<std::string> lines;
    for (const auto& line : log.messages())
        if (line.starts_with("Телеграм: связь")) lines.push_back(line);
    // Nine failures produce one connection log line, naming the status and the description.
    EXPECT_EQ(lines, std::vector<std::string>{"Телеграм: связь не восстанавливается — Telegram ответил 500: x"});
}

TEST_F(TelegramBotTest, ARejectedTokenEndsThePolling) {
    LogCapture log;
    // An unauthorized poll fails the bot at once: no pause, no second poll, and no log line with
    // the word "Токен".
    server.replyOnce("getUpdates", Reply::answer(401, R"({"ok": false, "description": "Unauthorized"})"));
    startRunning();
    ASSERT_TRUE(pumpUntil([&] { return bot->state().kind == BotState::Kind::failed; }));
    EXPECT_EQ(bot->state(), BotState::failed("Токен бота не подошёл"));
    settle();
    EXPECT_EQ(server.calls("getUpdates").size(), 1u);
    EXPECT_TRUE(recordedPauses().empty());
    for (const auto& line : log.messages()) EXPECT_EQ(line.find("Токен"), std::string::npos) << line;
}

TEST_F(TelegramBotTest, AStopInMidBatchLeavesTheRestForTheNextStart) {
    settings.setTelegramUpdateOffset(41);
    settings.setTelegramAllowedChats({alice});
    nextPoll({textUpdate(41, alice, "one"), textUpdate(42, alice, "two"), textUpdate(43, alice, "three")});
    server.replyOnce("sendMessage", Reply::ok(R"({"message_id": 1})"));
    Reply held = Reply::ok(R"({"message_id": 2})");
    held.held = true;
    // The second reply is held so that the stop comes while update 42 is being answered. Update 41
    // was fully handled, so the offset stays at 42 and update 42 comes again next time.
    server.replyOnce("sendMessage", held);
    startRunning();
    ASSERT_TRUE(waitForCalls("sendMessage", 2));  // 42 is being handled
    bot->stop();
    server.release();
    settle();
    EXPECT_EQ(settings.telegramUpdateOffset(), 42);
    EXPECT_EQ(server.calls("sendMessage").size(), 2u) << "43 was not handed over";

    nextPoll({textUpdate(42, alice, "two"), textUpdate(43, alice, "three")});
    startRunning();
    ASSERT_TRUE(waitForCalls("getUpdates", 3));
    // The second start's first poll is at index 1 and asks from 42; after updates 42 and 43 the
    // offset is 44, and the third poll is held.
    EXPECT_EQ(offsetOf(server.calls("getUpdates")[1]), 42);
    EXPECT_EQ(settings.telegramUpdateOffset(), 44);
}
