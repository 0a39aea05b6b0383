/*
 * Drives TelegramBot through the fake Bot API server of TelegramBotTest. Updates are queued with
 * sendUpdates and the bot polls them. The tests then inspect the recorded requests, the settings,
 * the observer's state calls, the intake queue and the log. They cover strangers waiting for
 * permission, allow, deny and makeOwner, the owner tools, how texts and attachments from allowed
 * chats are dispatched, callback buttons, and the inline keyboards those buttons come from.
 */
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Telegram/TelegramBotKeyboard.h"
#include "Telegram/TelegramBotFixture.h"

#include <sstream>

using namespace lorvane;
using namespace lorvane::testing;
using Reply = BotAPIServer::Reply;

namespace {

// Reply texts the bot is expected to send: to a stranger, on access granted, on refusal, to /start
// and to anything else.
const char* const strangerReply =
    "Запрос отправлен владельцу. Как только он разрешит, присылайте голосовые — я верну текст.";
const char* const accessText = "Доступ открыт. Пришлите голосовое, аудио или видео — расшифрую и верну текст.";
const char* const refusalText = "Владелец не открыл доступ. Обратитесь к нему напрямую.";
const char* const readyText = "Готов к работе. Пришлите голосовое, аудио или видео — расшифрую и верну текст.";
const char* const hintText = "Пришлите голосовое, аудио или видео — расшифрую и верну текст.";

// Builds a text update whose update_id and message_id are both id. A null from leaves the sender
// out of the message.
std::string namedUpdate(std::int64_t id, std::int64_t chat, nlohmann::json from, const std::string& text) {
    nlohmann::json message = {{"message_id", id}, {"chat", {{"id", chat}}}, {"text", text}};
    if (!from.is_null()) message["from"] = std::move(from);
    return nlohmann::json{{"update_id", id}, {"message", message}}.dump();
}

// Voice update from the username alice carrying file F1 with a caption, used to show that captions
// are not read as commands.
std::string voiceUpdate(std::int64_t id, std::int64_t chat, const std::string& caption) {
    return nlohmann::json{{"update_id", id},
                          {"message",
                           {{"message_id", id},
                            {"chat", {{"id", chat}}},
                            {"from", {{"username", "alice"}}},
                            {"caption", caption},
                            {"voice", {{"file_id", "F1"}, {"file_size", 3}, {"duration", 1}}}}}}
        .dump();
}

// Where the request of this method stands among all requests; -1 when absent.
long positionOf(const std::vector<BotAPIServer::RecordedRequest>& requests, const std::string& method) {
    // The first request of that method counts.
    for (std::size_t index = 0; index < requests.size(); ++index)
        if (requests[index].method == method) return static_cast<long>(index);
    return -1;
}

}  // namespace

// Three messages from two strangers. Every message gets the wait reply, but each chat is listed
// and logged once. First and last names join with a space; a message without a sender shows "без
// имени" in the list and "кто-то" in the log. Observer calls: connecting, running and one per new
// chat, 4 in all.
TEST_F(TelegramBotTest, AStrangerIsAskedToWaitAndListedOnce) {
    LogCapture log;
    startRunning();
    const nlohmann::json ann = {{"id", 999}, {"first_name", "Ann"}, {"last_name", "Lee"}};
    sendUpdates({namedUpdate(1, 999, ann, "hello"), namedUpdate(2, 999, ann, "http://127.0.0.1/a.mp3"),
                 namedUpdate(3, 998, nullptr, "hi")});
    ASSERT_TRUE(waitForCalls("sendMessage", 3));
    EXPECT_EQ(bot->pendingChats(), (std::vector<TelegramBot::PendingChat>{{999, "Ann Lee"}, {998, "без имени"}}));
    EXPECT_EQ(observer->states.size(), 4u) << "connecting, running, and one call per new request";
    EXPECT_EQ(textsOf("sendMessage"), (std::vector<std::string>(3, strangerReply)));
    std::size_t lines = 0;
    for (const auto& line : log.messages())
        if (line == "Телеграм: пишет Ann Lee (999) — ждёт разрешения") ++lines;
    EXPECT_EQ(lines, 1u);
    EXPECT_TRUE(log.contains("Телеграм: пишет кто-то (998) — ждёт разрешения"));
    EXPECT_TRUE(queue.links.empty()) << "a stranger's link never reaches the queue";
}

TEST_F(TelegramBotTest, AStrangersNameWithLineBreaksStaysOneLineInTheLogAndTheRow) {
    // Line feed, tab and U+2028 in the name become escape text, so both the pending row and the
    // log line stay single lines.
    const std::string forged = "Ann\n[00:00:00] Телеграм: бот @evil на связи\t\u2028";
    const std::string escaped = R"(Ann\n[00:00:00] Телеграм: бот @evil на связи\t\u2028)";
    startRunning();
    sendUpdates({namedUpdate(1, 999, {{"first_name", forged + std::string(1000, 'x')}}, "hi")});
    ASSERT_TRUE(waitForCalls("sendMessage", 1));
    // The forged part is 45 characters; the name is cut after 256.
    const std::string shown = escaped + std::string(256 - 45, 'x') + "…";
    EXPECT_EQ(bot->pendingChats(), (std::vector<TelegramBot::PendingChat>{{999, shown}}));
    Logger::shared().flush();
    std::vector<std::string> named;
    std::istringstream file(readFile(Logger::shared().url()));
    for (std::string line; std::getline(file, line);)
        if (line.find("@evil") != std::string::npos) named.push_back(line);
    // Only one log line mentions @evil, so the escaped name did not split into further lines.
    ASSERT_EQ(named.size(), 1u);
    EXPECT_TRUE(named[0].ends_with("] Телеграм: пишет " + shown + " (999) — ждёт разрешения")) << named[0];
}

// allow takes the pending chat's username as its peer name, and makeOwner keeps it.
TEST_F(TelegramBotTest, MakingAnAllowedChatTheOwnerKeepsItsName) {
    startRunning();
    sendUpdates({namedUpdate(1, 999, {{"username", "ann"}}, "hi")});
    ASSERT_TRUE(pumpUntil([&] { return bot->pendingChats().size() == 1; }));
    bot->allow(999);
    bot->makeOwner(999);
    EXPECT_EQ(settings.telegramPeerName(999), "ann");
}

TEST_F(TelegramBotTest, AllowDenyAndMakeOwner) {
    startRunning();
    sendUpdates({namedUpdate(1, 999, {{"username", "ann"}}, "hi"), namedUpdate(2, 998, {{"username", "bob"}}, "hi"),
                 namedUpdate(3, 997, {{"username", "cid"}}, "hi")});
    ASSERT_TRUE(pumpUntil([&] { return bot->pendingChats().size() == 3; }));
    const auto callsBefore = observer->states.size();

    // Allowing an unknown chat twice keeps one entry and the first date, and the name falls back
    // to "id 123". Each call still sends accessText, hence two messages to chat 123.
    bot->allow(123);
    const auto firstDate = settings.telegramAllowedAt(123);
    ASSERT_TRUE(firstDate);
    bot->allow(123);
    EXPECT_EQ(settings.telegramAllowedChats(), std::vector<std::int64_t>{123});
    EXPECT_EQ(settings.telegramPeerName(123), "id 123");
    EXPECT_EQ(settings.telegramAllowedAt(123), firstDate);

    bot->allow(999);
    EXPECT_EQ(settings.telegramPeerName(999), "ann");
    settings.setTelegramAllowedChats({123, 999, 998});
    // 998 is pending and already in the allowed list. deny sends the refusal and clears it from
    // pending.
    bot->deny(998);
    EXPECT_EQ(settings.telegramAllowedChats(), (std::vector<std::int64_t>{123, 999, 998})) << "a permission stays";
    // makeOwner also appends the chat to the allowed list.
    bot->makeOwner(997);
    EXPECT_EQ(settings.telegramOwnerChatID(), 997);
    EXPECT_EQ(settings.telegramAllowedChats(), (std::vector<std::int64_t>{123, 999, 998, 997}));
    EXPECT_TRUE(bot->pendingChats().empty());
    // Five state calls: two allows of 123, allow 999, deny 998 and makeOwner 997.
    EXPECT_EQ(observer->states.size(), callsBefore + 5);

    // Eight messages: three wait replies, two access texts to 123, and one each to 999, 998 and
    // 997.
    ASSERT_TRUE(waitForCalls("sendMessage", 8));
    std::map<std::int64_t, std::vector<std::string>> sent;
    for (const auto& call : server.calls("sendMessage"))
        sent[bodyOf(call).at("chat_id")].push_back(bodyOf(call).at("text"));
    EXPECT_EQ(sent[123], (std::vector<std::string>{accessText, accessText}));
    EXPECT_EQ(sent[999], (std::vector<std::string>{strangerReply, accessText}));
    EXPECT_EQ(sent[998], (std::vector<std::string>{strangerReply, refusalText}));
    EXPECT_EQ(sent[997], (std::vector<std::string>{strangerReply, accessText}));
}

// While stopped, both calls notify the observer and allow records chat 5, but no request reaches
// the server.
TEST_F(TelegramBotTest, AllowAndDenyWhileStoppedSendNothing) {
    bot->allow(5);
    bot->deny(6);
    settle();
    EXPECT_EQ(settings.telegramAllowedChats(), std::vector<std::int64_t>{5});
    EXPECT_EQ(observer->states.size(), 2u);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(TelegramBotTest, OwnerToolsNeedAnOwnerAndAClient) {
    std::optional<std::optional<TelegramError>> outcome;
    auto record = [&](std::optional<TelegramError> error) { outcome = error; };

    // Without an owner the test message fails with status 0 and a local reason.
    bot->sendTestMessage(record);
    ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
    ASSERT_TRUE(*outcome);
    EXPECT_STREQ((*outcome)->what(), "Telegram ответил 0: Владелец не назначен — отправлять некому");

    settings.setTelegramOwnerChatID(31);
    outcome.reset();
    // With owner 31 the test message goes out even though the bot stays stopped.
    bot->sendTestMessage(record);
    ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
    EXPECT_FALSE(*outcome);
    EXPECT_EQ(textsOf("sendMessage"),
              std::vector<std::string>{"Проверка связи: «Лорвейн» на связи и сообщения доходят."});
    EXPECT_EQ(bot->state(), TelegramBotState::stopped());

    const auto file = folder / "отчёт.md";
    TranscriptStore::writeAtomically("# hi", file);
    outcome.reset();
    // Sending a document needs a running bot; while stopped it fails with its own reason.
    bot->sendDocumentToOwner(file, "Подпись", record);
    ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
    ASSERT_TRUE(*outcome);
    EXPECT_STREQ((*outcome)->what(), "Telegram ответил 0: Бот не привязан: отправлять некому");

    startRunning();
    outcome.reset();
    // Once running, the upload carries the caption and owner chat 31 and has no keyboard.
    bot->sendDocumentToOwner(file, "Подпись", record);
    ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
    EXPECT_FALSE(*outcome);
    const auto uploads = server.calls("sendDocument");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_NE(uploads[0].body.find("Подпись"), std::string::npos);
    EXPECT_NE(uploads[0].body.find("31"), std::string::npos);
    EXPECT_EQ(uploads[0].body.find("reply_markup"), std::string::npos);
}

TEST_F(TelegramBotTest, MessagesOfAllowedChatsAreDispatched) {
    settings.setTelegramAllowedChats({alice});
    startRunning();
    const std::string link = "  " + server.baseURL() + "/a.mp3\n";
    struct Case {
        std::string text;
        std::optional<std::string> reply;  // none: not a chat reply but the link intake
    };
    // "/start" matches as a prefix, so "/start now" and even "/startx" get readyText. The match is
    // case-sensitive, so "/Start" gets the hint. A link, even with surrounding spaces and a
    // newline, is acknowledged and queued as it was sent.
    const std::vector<Case> cases = {{"/start", readyText}, {"/start now", readyText}, {"/startx", readyText},
                                     {"/Start", hintText},  {"/help", hintText},       {"plain words", hintText},
                                     {link, std::nullopt}};
    std::vector<std::string> updates;
    std::vector<std::string> expected;
    for (std::size_t index = 0; index < cases.size(); ++index) {
        updates.push_back(textUpdate(static_cast<std::int64_t>(index + 1), alice, cases[index].text));
        expected.push_back(cases[index].reply.value_or("Загружаю по ссылке…"));
    }
    sendUpdates(updates);
    ASSERT_TRUE(waitForCalls("sendMessage", cases.size()));
    EXPECT_EQ(textsOf("sendMessage"), expected);
    ASSERT_TRUE(pumpUntil([&] { return queue.links.size() == 1; }));
    EXPECT_EQ(queue.links[0].first, link);
}

TEST_F(TelegramBotTest, AnAttachmentGoesToTheIntakeWithItsCaptionUnread) {
    settings.setTelegramAllowedChats({alice});
    server.replyAlways("getFile", Reply::ok(R"({"file_path": "voice/file_3.oga"})"));
    server.addFile("voice/file_3.oga", "OGG");
    startRunning();
    // The allowed voice with caption "/start" goes to the file intake without readyText. The
    // stranger's voice only makes its chat pending.
    sendUpdates({voiceUpdate(1, alice, "/start"), voiceUpdate(2, 999, "hi")});
    ASSERT_TRUE(pumpUntil([&] { return queue.files.size() == 1 && bot->pendingChats().size() == 1; }));
    settle();
    EXPECT_EQ(server.calls("getFile").size(), 1u) << "the stranger's file is never fetched";
    const auto texts = textsOf("sendMessage");
    EXPECT_EQ(std::count(texts.begin(), texts.end(), readyText), 0);
}

TEST_F(TelegramBotTest, ButtonPresses) {
    settings.setTelegramAllowedChats({alice});
    // sendMessage always returns message 71, so the link's status message has that id.
    server.replyAlways("sendMessage", Reply::ok(R"({"message_id": 71})"));
    startRunning();
    // A tracked item: a link's status message.
    sendUpdates({textUpdate(1, alice, "https://example.invalid/a.mp3")});
    ASSERT_TRUE(pumpUntil([&] { return queue.links.size() == 1; }));
    const platform::UUID item = queue.links[0].second;
    const auto untracked = platform::UUID::random();

    // Update 2 is from a stranger, update 3 presses readable on the tracked item, and update 4
    // presses summary on an item the bot never saw.
    sendUpdates({callbackUpdate(2, 999, "want:item:" + item.string() + ":readable"),
                 callbackUpdate(3, alice, "want:item:" + item.string() + ":readable"),
                 callbackUpdate(4, alice, "want:item:" + untracked.string() + ":summary")});
    ASSERT_TRUE(waitForCalls("answerCallbackQuery", 2));
    ASSERT_TRUE(waitForCalls("getUpdates", 4));
    const auto answers = server.calls("answerCallbackQuery");
    ASSERT_EQ(answers.size(), 2u) << "a chat that is not admitted gets no answer at all";
    // The stranger's press gets no answer, so the first answer belongs to update 3.
    EXPECT_EQ(bodyOf(answers[0]).at("callback_query_id"), "cb3");
    EXPECT_EQ(bodyOf(answers[0]).at("text"), "Читаемый текст");
    EXPECT_EQ(bodyOf(answers[1]).at("text"), "Конспект");
    const auto edits = server.calls("editMessageText");
    ASSERT_EQ(edits.size(), 1u) << "an untracked item is answered and nothing is edited";
    // The status message is rewritten to show the chosen text. The edit carries no reply_markup,
    // which removes its buttons.
    EXPECT_EQ(bodyOf(edits[0]).at("text"), "Распознаю… · пришлю «Читаемый текст»");
    EXPECT_EQ(bodyOf(edits[0]).at("message_id"), 71);
    EXPECT_FALSE(bodyOf(edits[0]).contains("reply_markup"));
    const auto requests = server.requests();
    // The press is answered before the status is edited.
    EXPECT_LT(positionOf(requests, "answerCallbackQuery"), positionOf(requests, "editMessageText"));
    // Both choices are remembered, including the one for the untracked item.
    EXPECT_EQ(bot->wanted().at(item), WantedText::readable);
    EXPECT_EQ(bot->wanted().at(untracked), WantedText::summary);

    // Texts follow the interface language at the time of the press.
    settings.setInterfaceLanguage(InterfaceLanguage::english);
    sendUpdates({callbackUpdate(5, alice, "want:item:" + item.string() + ":readable")});
    ASSERT_TRUE(waitForCalls("editMessageText", 2));
    EXPECT_EQ(bodyOf(server.calls("editMessageText")[1]).at("text"), "Transcribing… · will send the readable text");
    EXPECT_EQ(bodyOf(server.calls("answerCallbackQuery")[2]).at("text"), "Readable text");
}

TEST_F(TelegramBotTest, MalformedButtonDataIsAnsweredWithoutText) {
    settings.setTelegramAllowedChats({alice});
    const TranscriptRecord record = storeRecord(true, true);
    const std::string id = record.id.string();
    startRunning();
    // Each datum is malformed in one way: an unknown prefix, an unknown text kind, an unknown
    // target, a bad UUID, an unknown format, an unknown kind in a format button, or a missing
    // kind. All are answered without text, and nothing is sent or queued.
    const std::vector<std::string> data = {"bogus",
                                           "want:rec:" + id + ":poem",
                                           "want:zone:" + id + ":verbatim",
                                           "want:rec:not-a-uuid:verbatim",
                                           "fmt:" + id + ":verbatim:docx",
                                           "fmt:" + id + ":poem:html",
                                           "want:rec:" + id};
    std::vector<std::string> updates;
    for (std::size_t index = 0; index < data.size(); ++index)
        updates.push_back(callbackUpdate(static_cast<std::int64_t>(index + 1), alice, data[index]));
    sendUpdates(updates);
    ASSERT_TRUE(waitForCalls("answerCallbackQuery", data.size()));
    settle();
    for (const auto& answer : server.calls("answerCallbackQuery")) EXPECT_FALSE(bodyOf(answer).contains("text"));
    EXPECT_TRUE(server.calls("sendDocument").empty());
    EXPECT_TRUE(server.calls("sendMessage").empty());
    EXPECT_TRUE(postProcessing.jobs().empty() && !postProcessing.isBusy());
}

TEST_F(TelegramBotTest, RecordButtonsSendTheDocumentAfterTheAnswer) {
    settings.setTelegramAllowedChats({alice});
    const TranscriptRecord record = storeRecord(false, false);
    const std::string id = record.id.string();
    startRunning();
    // A trailing extra part and a doubled colon after want still read as the verbatim request. 61
    // and 62 are the ids of the pressed messages. The last datum names a record that is not in the
    // library.
    sendUpdates({callbackUpdate(1, alice, "want:rec:" + id + ":verbatim:extra", 61),
                 callbackUpdate(2, alice, "want::rec:" + id + ":verbatim", 62),
                 callbackUpdate(3, alice, "fmt:" + id + ":verbatim:html"),
                 callbackUpdate(4, alice, "fmt:" + platform::UUID::random().string() + ":verbatim:html")});
    ASSERT_TRUE(waitForCalls("sendDocument", 3));
    ASSERT_TRUE(waitForCalls("answerCallbackQuery", 4));
    settle();
    const auto answers = server.calls("answerCallbackQuery");
    EXPECT_EQ(bodyOf(answers[0]).at("text"), "Дословно");
    EXPECT_EQ(bodyOf(answers[1]).at("text"), "Дословно");
    EXPECT_EQ(bodyOf(answers[2]).at("text"), "HTML");
    EXPECT_EQ(bodyOf(answers[3]).at("text"), "HTML");
    const auto uploads = server.calls("sendDocument");
    ASSERT_EQ(uploads.size(), 3u) << "a record gone from the library gets nothing";
    // The HTML document's caption names the text kind, the format, the duration and the word
    // count.
    EXPECT_NE(uploads[2].body.find("Дословно · HTML · 1:15 · 180 слов"), std::string::npos);
    // Only the two want presses delete their messages, 61 and 62.
    std::vector<std::int64_t> deleted;
    for (const auto& call : server.calls("deleteMessage")) deleted.push_back(bodyOf(call).at("message_id"));
    EXPECT_EQ(deleted, (std::vector<std::int64_t>{61, 62})) << "the pressed message is the status";
    const auto requests = server.requests();
    EXPECT_LT(positionOf(requests, "answerCallbackQuery"), positionOf(requests, "sendDocument"));
}

// choice offers every text except the one already wanted, in the order summary, readable,
// verbatim. followUp adds a second row of formats other than the current one.
TEST(TelegramBotKeyboard, ChoiceAndFollowUpRows) {
    using namespace TelegramBotKeyboard;
    const auto id = platform::UUID::random();
    auto rowsOf = [](const std::string& keyboard) {
        std::vector<std::vector<std::string>> rows;
        const auto parsed = nlohmann::json::parse(keyboard);
        for (const auto& row : parsed.at("inline_keyboard")) {
            rows.emplace_back();
            for (const auto& button : row) {
                EXPECT_EQ(button.size(), 2u);
                rows.back().push_back(button.at("text").get<std::string>() + "=" +
                                      button.at("callback_data").get<std::string>());
            }
        }
        return rows;
    };
    const std::string u = id.string();
    EXPECT_EQ(rowsOf(choice("item", id, WantedText::readable, InterfaceLanguage::russian)),
              (std::vector<std::vector<std::string>>{
                  {"Конспект=want:item:" + u + ":summary", "Дословно=want:item:" + u + ":verbatim"}}));
    EXPECT_EQ(rowsOf(choice("rec", id, std::nullopt, InterfaceLanguage::english)),
              (std::vector<std::vector<std::string>>{{"Summary=want:rec:" + u + ":summary",
                                                      "Readable=want:rec:" + u + ":readable",
                                                      "Verbatim=want:rec:" + u + ":verbatim"}}));
    // After a verbatim PDF with the flag true, the format row offers Markdown and HTML. For an
    // HTML summary with the flag false, only Markdown remains.
    EXPECT_EQ(rowsOf(followUp(id, WantedText::verbatim, BotFileFormat::pdf, true, InterfaceLanguage::russian)),
              (std::vector<std::vector<std::string>>{
                  {"Конспект=want:more:" + u + ":summary", "Читаемый=want:more:" + u + ":readable"},
                  {"в Markdown=fmt:" + u + ":verbatim:markdown", "в HTML=fmt:" + u + ":verbatim:html"}}));
    EXPECT_EQ(rowsOf(followUp(id, WantedText::summary, BotFileFormat::html, false, InterfaceLanguage::russian)),
              (std::vector<std::vector<std::string>>{
                  {"Читаемый=want:more:" + u + ":readable", "Дословно=want:more:" + u + ":verbatim"},
                  {"в Markdown=fmt:" + u + ":summary:markdown"}}));
    // Empty rows are dropped, and each button's keys come out sorted.
    EXPECT_EQ(TelegramBotKeyboard::json({{}, {{"a", "b"}}, {}}), R"({"inline_keyboard":[[{"callback_data":"b","text":"a"}]]})");
    // Telegram limits callback data to 64 bytes. The format datum takes 58: 4 for "fmt:", 36 for
    // the UUID, and 9 each for ":readable" and ":markdown".
    EXPECT_EQ(formatData(id, WantedText::readable, BotFileFormat::markdown).size(), 58u) << "the longest datum";
    EXPECT_LE(wantData("more", id, WantedText::readable).size(), 58u);
}
