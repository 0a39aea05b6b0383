/*
 * Tests the Telegram bot's intake of voice files and links and its delivery of results, against a
 * fake Bot API server and, for summaries and readable text, a fake chat-model server. Intake tests
 * feed updates and check four things: the download, the human-readable rename, the queue entry,
 * and the tracked status message. Delivery tests call reportProgress, reportFailure, deliver and
 * deliverPostProcessed directly, or press inline buttons whose data reads "want:…" or "fmt:…".
 * They then inspect the recorded edits, messages, uploads and deletions. Each test calls
 * startRunning before sending updates, then synchronises through waitForCalls, pumpUntil and
 * settle. Awaiting deliveries are also checked in the persisted state, across a stop and a
 * restart.
 */
#include "LLMTesting/FakeChatServer.h"
#include "LorvaneCore/Import/MediaImport.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/PDF/PDFBridge.h"
#include "LorvaneCore/Queue/ProcessingQueue.h"
#include "LorvaneCore/Shared/LocalDateText.h"
#include "LorvaneCore/Shared/Timecode.h"
#include "LorvaneCore/Telegram/TelegramBotKeyboard.h"
#include "LorvaneCore/Telegram/TelegramRecordingName.h"
#include "LorvaneCore/Text/UnicodeText.h"
#include "Platform/Files/FileContents.h"
#include "Telegram/TelegramBotFixture.h"
#include "FolderEntries.h"

using namespace lorvane;
using namespace lorvane::testing;
using Reply = BotAPIServer::Reply;
using lorvane::testing::entriesIn;

namespace {

// Builds one getUpdates entry carrying a voice message, with update_id and message_id both set to
// id and file_id "F" plus id. The declared file_size lets a test go past
// TelegramClient::downloadLimit without serving a large file.
std::string sizedVoiceUpdate(std::int64_t id, std::int64_t chat, std::int64_t declaredSize,
                        const std::optional<std::string>& userName = "alice") {
    nlohmann::json message = {{"message_id", id},
                              {"chat", {{"id", chat}}},
                              {"voice", {{"file_id", "F" + std::to_string(id)}, {"file_size", declaredSize}}}};
    // Passing std::nullopt leaves out "from", so the item has no sender; the file is then named
    // "Голосовое " with no "от" part.
    if (userName) message["from"] = {{"username", *userName}};
    return nlohmann::json{{"update_id", id}, {"message", message}}.dump();
}

// Yields an empty string both when there were no edits and when the last edit had no "text" field,
// so callers need no size check.
std::string lastEditText(const std::vector<BotAPIServer::RecordedRequest>& edits) {
    return edits.empty() ? "" : bodyOf(edits.back()).value("text", "");
}

// For example, allWords(3) gives "слово1 слово2 слово3"; tests tell documents apart by their word
// count and by whether a high-numbered word such as "слово180" appears.
std::string allWords(std::size_t count) {
    std::string text;
    for (std::size_t index = 1; index <= count; ++index)
        text += (index > 1 ? " " : "") + ("слово" + std::to_string(index));
    return text;
}

// The content the fake chat server returns for a summary; tests look for its "Итог встречи"
// overview in the uploaded document.
const char* const summaryAnswer = R"({"overview": "Итог встречи", "speakers": {}})";

// A document handler that writes a small PDF, removed again at the end.
class InstalledPDFHandler {
public:
    // The installed handler writes a minimal PDF header and end marker to the destination and
    // calls done with nullptr straight away, so rendering finishes synchronously without error.
    InstalledPDFHandler() {
        PDFBridge::setRenderHandler(
            [](const std::string&, const std::filesystem::path& destination, PDFBridge::Completion done) {
                TranscriptStore::writeAtomically("%PDF-1.4\n%%EOF\n", destination);
                done(nullptr);
            });
    }
    // Clearing the handler means presses after this object's scope find no renderer, which the
    // format test relies on to provoke a build failure.
    ~InstalledPDFHandler() { PDFBridge::setRenderHandler({}); }
};

}  // namespace

class TelegramBotIntakeTest : public TelegramBotTest {
protected:
    // Only alice is allowed here. Every sendMessage answers message_id 71, which becomes the
    // tracked status id. getFile always points at one path served with the bytes "OGG".
    void SetUp() override {
        TelegramBotTest::SetUp();
        settings.setTelegramAllowedChats({alice});
        server.replyAlways("sendMessage", Reply::ok(R"({"message_id": 71})"));
        server.replyAlways("getFile", Reply::ok(R"({"file_path": "voice/file_3.oga"})"));
        server.addFile("voice/file_3.oga", "OGG");
    }
};

// The declared size equals the limit exactly, so the file is still accepted; only sizes above the
// limit are refused.
TEST_F(TelegramBotIntakeTest, AFileIsFetchedNamedQueuedAndTracked) {
    startRunning();
    sendUpdates({sizedVoiceUpdate(1, alice, TelegramClient::downloadLimit)});
    ASSERT_TRUE(pumpUntil([&] { return queue.files.size() == 1; }));
    ASSERT_TRUE(waitForCalls("editMessageText", 1));
    EXPECT_EQ(textsOf("sendMessage"), std::vector<std::string>{"Принял, скачиваю…"});

    const auto& added = queue.files[0];
    EXPECT_EQ(added.sender, "alice");
    const std::string name = added.file.filename().string();
    // The name carries the sender and a date; the next checks show the extension is kept and no
    // colon survives from the time.
    EXPECT_TRUE(name.starts_with("Голосовое от alice, ")) << name;
    EXPECT_TRUE(name.ends_with(".oga")) << name;
    EXPECT_EQ(name.find(':'), std::string::npos) << name;
    EXPECT_EQ(added.file.parent_path(), MediaImport::temporaryDirectory());
    EXPECT_EQ(platform::readFileContents(added.file), "OGG");
    // Tracking pairs the queue item id with the chat and the status message id 71 returned by
    // sendMessage.
    EXPECT_EQ(bot->tracked().at(added.id), (TelegramBot::TrackedItem{alice, 71}));

    // After queuing, the status is edited to offer the choice keyboard, keyed by "item" and the
    // queue item id because no record exists yet.
    const auto edit = bodyOf(server.calls("editMessageText").back());
    EXPECT_EQ(edit.at("text"), "Распознаю… · что прислать?");
    EXPECT_EQ(edit.at("reply_markup"),
              TelegramBotKeyboard::choice("item", added.id, std::nullopt, InterfaceLanguage::russian));
}

// The first update declares one byte over the limit; the second is small but its getFile fails
// once with HTTP 400.
TEST_F(TelegramBotIntakeTest, TooLargeAndFailedDownloadsAreExplained) {
    server.replyOnce("getFile", Reply::answer(400, R"({"ok": false, "description": "Bad Request: gone"})"));
    startRunning();
    sendUpdates({sizedVoiceUpdate(1, alice, TelegramClient::downloadLimit + 1), sizedVoiceUpdate(2, alice, 3)});
    ASSERT_TRUE(waitForCalls("editMessageText", 2));
    settle();
    const auto edits = server.calls("editMessageText");
    ASSERT_EQ(edits.size(), 2u);
    // The oversize file's explanation comes first because it is refused before any network call,
    // while the second update still waits on getFile.
    EXPECT_EQ(bodyOf(edits[0]).at("text"),
              "Этот файл 21 МБ"
              " — больше, чем боту разрешено скачивать (20 МБ). Перетащите его в приложение на компьютере: там "
              "ограничения нет.");
    EXPECT_EQ(bodyOf(edits[1]).at("text"), "Не получилось скачать файл: Telegram ответил 400: Bad Request: gone");
    // Only the second update reaches getFile, so the refusal rests on the declared size alone.
    EXPECT_EQ(server.calls("getFile").size(), 1u) << "the too-large file is never asked for";
    // Neither failure queues or tracks anything.
    EXPECT_TRUE(queue.files.empty());
    EXPECT_TRUE(bot->tracked().empty());
}

// The status sendMessage fails once with 500, and the update has no username.
TEST_F(TelegramBotIntakeTest, AFailedStatusStillQueuesAndTracks) {
    server.replyOnce("sendMessage", Reply::answer(500, R"({"ok": false, "description": "x"})"));
    startRunning();
    sendUpdates({sizedVoiceUpdate(1, alice, 3, std::nullopt)});
    ASSERT_TRUE(pumpUntil([&] { return queue.files.size() == 1; }));
    EXPECT_EQ(queue.files[0].sender, std::nullopt);
    EXPECT_TRUE(queue.files[0].file.filename().string().starts_with("Голосовое "));
    // With no status message the item is still tracked, with message id 0.
    EXPECT_EQ(bot->tracked().at(queue.files[0].id), (TelegramBot::TrackedItem{alice, 0}));
}

// The file download is held by the fake server, so the test can watch polling while the download
// is unfinished.
TEST_F(TelegramBotIntakeTest, ALongDownloadHoldsBackTheNextPoll) {
    Reply slow = Reply::answer(200, "OGG", "application/octet-stream");
    slow.held = true;
    server.replyToFileOnce("voice/file_3.oga", slow);
    startRunning();
    sendUpdates({sizedVoiceUpdate(1, alice, 3)});
    ASSERT_TRUE(waitForCalls("getFile", 1));
    // The first settle lets in-flight polls finish before counting; the second checks that none
    // follow while the file is held.
    settle();
    const auto polls = server.calls("getUpdates").size();
    settle();
    EXPECT_EQ(server.calls("getUpdates").size(), polls) << "no poll while the file comes";
    EXPECT_TRUE(queue.files.empty());
    // Once released, the file is queued and polling resumes with at least one more getUpdates.
    server.release();
    ASSERT_TRUE(pumpUntil([&] { return queue.files.size() == 1; }));
    ASSERT_TRUE(waitForCalls("getUpdates", polls + 1));
}

TEST_F(TelegramBotIntakeTest, ALinkIsTrackedWhenItsItemExists) {
    startRunning();
    sendUpdates({textUpdate(1, alice, "https://example.invalid/talk.mp3")});
    ASSERT_TRUE(pumpUntil([&] { return queue.links.size() == 1; }));
    EXPECT_EQ(textsOf("sendMessage"), std::vector<std::string>{"Загружаю по ссылке…"});
    // queue.links holds pairs whose second member is the item id; the link's status message 71 is
    // tracked against it.
    EXPECT_EQ(bot->tracked().at(queue.links[0].second), (TelegramBot::TrackedItem{alice, 71}));
}

TEST(TelegramRecordingName, NamesForPeople) {
    TemporaryFolder folder;
    const platform::Date now = std::chrono::system_clock::now();
    // Builds the date part the same way the expected names use it: the Russian day, month and
    // time, with colons turned into dashes.
    const std::string date = [&] {
        std::string text = formatLocalDateFromSkeleton(now, "ru_RU", "dMMMMHHmm");
        std::replace(text.begin(), text.end(), ':', '-');
        return text;
    }();
    struct Case {
        std::string download;
        std::optional<std::string> user;
        std::string expected;
    };
    // All cases share one folder and run in order, so the first case's result already occupies the
    // name the last case would get. Slashes and colons in a username become dashes. No user drops
    // "от", and a download without an extension ends in a bare dot.
    const std::vector<Case> cases = {
        {"1a2b3c4d-file_3.oga", "alice", "Голосовое от alice, " + date + ".oga"},
        {"1a2b3c4d-file_4.oga", "a/b:c", "Голосовое от a-b-c, " + date + ".oga"},
        {"1a2b3c4d-file_5.mp3", std::nullopt, "Голосовое " + date + ".mp3"},
        {"1a2b3c4d-file", "bob", "Голосовое от bob, " + date + "."},
        {"9f9f9f9f-file_6.oga", "alice", "9f9f9f9f-file_6.oga"},  // the name is taken: the download keeps its own
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.download);
        // renamedForHuman works on an existing file, so each download is written before being
        // renamed.
        TranscriptStore::writeAtomically("x", folder / item.download);
        const auto renamed = renamedForHuman(folder / item.download, item.user, InterfaceLanguage::russian, now);
        EXPECT_EQ(renamed, folder / item.expected);
        // The renamed path must exist on disk, not just be computed.
        EXPECT_TRUE(std::filesystem::exists(renamed));
    }
}

// Allows alice and chat 6 and points the model endpoint at the fake chat server, which answers
// every request with summaryAnswer. The model stays off unless a test calls setLLMEnabled(true),
// as the tests that need it do.
class TelegramBotDeliveryTest : public TelegramBotTest {
protected:
    FakeChatServer chat;

    void SetUp() override {
        TelegramBotTest::SetUp();
        settings.setTelegramAllowedChats({alice, 6});
        settings.setLLMEndpoint(chat.endpoint());
        chat.setResponder([](const FakeChatServer::Request&) { return FakeChatServer::Reply::content(summaryAnswer); });
        server.replyAlways("sendMessage", Reply::ok(R"({"message_id": 71})"));
    }

    // An item tracked through a link intake, with status message 71.
    platform::UUID trackedItem() {
        // The update id is derived from how many links are already queued, so repeated calls never
        // reuse one.
        const auto before = queue.links.size();
        sendUpdates({textUpdate(static_cast<std::int64_t>(900 + before), alice, "https://example.invalid/a.mp3")});
        // The link's status message gets id 71 from the fixture reply, so every item made here
        // shares that status id.
        EXPECT_TRUE(pumpUntil([&] { return queue.links.size() == before + 1; }));
        return queue.links.back().second;
    }
    void press(const std::string& data, std::int64_t chatID = alice, std::int64_t messageID = 500) {
        // The static counter is shared by every test in the process, so callback update ids keep
        // rising and never repeat; the defaults press as alice on message 500.
        static std::int64_t next = 2000;
        sendUpdates({callbackUpdate(++next, chatID, data, messageID)});
    }
    // Raw multipart bodies of every sendDocument call, searched for captions, keyboards and file
    // contents.
    std::vector<std::string> documentBodies() {
        std::vector<std::string> bodies;
        for (const auto& call : server.calls("sendDocument")) bodies.push_back(call.body);
        return bodies;
    }
};

TEST_F(TelegramBotDeliveryTest, ReportsReachOnlyTrackedItems) {
    startRunning();
    const auto item = trackedItem();
    // A report for an untracked random id produces no edit; only the tracked item's report below
    // does.
    bot->reportProgress("Распознаю речь…", finishedItem(platform::UUID::random(), std::nullopt, std::nullopt));
    bot->reportProgress("Распознаю речь…", finishedItem(item, std::nullopt, std::nullopt));
    ASSERT_TRUE(waitForCalls("editMessageText", 1));
    // A failure edits the status with a "Не получилось: " prefix and ends tracking, so the later
    // deliver for the same item sends nothing.
    bot->reportFailure("сломалось", finishedItem(item, std::nullopt, std::nullopt));
    ASSERT_TRUE(waitForCalls("editMessageText", 2));
    EXPECT_FALSE(bot->tracked().contains(item));
    bot->deliver(finishedItem(item, statisticsTranscript(false, false), std::nullopt));
    settle();
    EXPECT_EQ(textsOf("editMessageText"), (std::vector<std::string>{"Распознаю речь…", "Не получилось: сломалось"}));
    // The single sendMessage is the link's own status.
    EXPECT_EQ(textsOf("sendMessage").size(), 1u) << "only the link's status";
}

TEST_F(TelegramBotDeliveryTest, AChosenSummaryArrivesAsADocument) {
    // The stored record already has its summary here, unlike the next test, so nothing has to be
    // ordered from the model.
    const TranscriptRecord record = storeRecord(true, false);
    startRunning();
    const auto item = trackedItem();
    // Pressing before the result arrives records the choice in wanted, keyed by the queue item id,
    // until deliver consumes it.
    press("want:item:" + item.string() + ":summary");
    ASSERT_TRUE(waitForCalls("editMessageText", 1));
    bot->deliver(finishedItem(item, record.transcript, record.id));
    ASSERT_TRUE(waitForCalls("deleteMessage", 1));
    // The status is edited to the final statistics and then deleted (message 71), leaving the
    // document as the only result.
    EXPECT_EQ(lastEditText(server.calls("editMessageText")), "Готово · 1:15 · 180 слов");
    const auto uploads = server.calls("sendDocument");
    ASSERT_EQ(uploads.size(), 1u);
    const std::string& body = uploads[0].body;
    EXPECT_NE(body.find("Конспект · Markdown · 1:15 · 180 слов"), std::string::npos);
    EXPECT_NE(body.find(TelegramBotKeyboard::followUp(record.id, WantedText::summary, BotFileFormat::markdown, false,
                                                      InterfaceLanguage::russian)),
              std::string::npos);
    // "\r\n\r\n" ends the multipart part headers, so the UTF-8 byte-order mark must be the first
    // bytes of the file.
    EXPECT_NE(body.find("\r\n\r\n\xEF\xBB\xBF"), std::string::npos) << "the Markdown starts with its byte-order mark";
    EXPECT_EQ(bodyOf(server.calls("deleteMessage")[0]).at("message_id"), 71);
    EXPECT_FALSE(bot->wanted().contains(item));
    // The folder goes once the upload's answer is in, just after the status is deleted.
    EXPECT_TRUE(pumpUntil([] { return entriesIn(MediaImport::temporaryDirectory()) == 0; }))
        << "the document and its folder are gone";
}

TEST_F(TelegramBotDeliveryTest, ASummaryStillToWriteIsOrderedAndSentWhenItEnds) {
    settings.setLLMEnabled(true);
    const TranscriptRecord record = storeRecord(false, false);
    startRunning();
    const auto item = trackedItem();
    press("want:item:" + item.string() + ":summary");
    ASSERT_TRUE(waitForCalls("editMessageText", 1));
    bot->deliver(finishedItem(item, record.transcript, record.id));
    // With the model enabled and no summary stored, deliver orders one and waits under the record
    // id rather than the item id.
    ASSERT_TRUE(pumpUntil([&] { return bot->awaiting().contains(record.id); }));
    const auto state = persistence.load();
    ASSERT_TRUE(state);
    ASSERT_EQ(state->awaiting.size(), 1u);
    // The persisted entry keeps the record id, chat, wanted kind as text, and status message id,
    // so it can be resumed after a restart.
    EXPECT_EQ(state->awaiting[0], (PersistedPostProcessing::Awaiting{record.id, alice, "summary", 71}));

    ASSERT_TRUE(waitForCalls("deleteMessage", 1));
    const auto edits = textsOf("editMessageText");
    ASSERT_GE(edits.size(), 2u);
    // The statistics edit comes first, then "Собираю конспект…" while the model works; the status
    // is deleted once the document goes out.
    EXPECT_EQ(edits[edits.size() - 2], "Готово · 1:15 · 180 слов");
    EXPECT_EQ(edits.back(), "Собираю конспект…");
    ASSERT_EQ(server.calls("sendDocument").size(), 1u);
    EXPECT_NE(server.calls("sendDocument")[0].body.find("Итог встречи"), std::string::npos);
    EXPECT_TRUE(bot->awaiting().empty());
}

TEST_F(TelegramBotDeliveryTest, WithoutAChoiceTheChatIsAskedOrGetsThePlainText) {
    const TranscriptRecord record = storeRecord(false, false);
    startRunning();
    const auto withRecord = trackedItem();
    bot->deliver(finishedItem(withRecord, record.transcript, record.id));
    ASSERT_TRUE(waitForCalls("editMessageText", 1));
    const auto edit = bodyOf(server.calls("editMessageText")[0]);
    // A record with an id gets the choice keyboard keyed by "rec" and the record id instead of a
    // queue item.
    EXPECT_EQ(edit.at("text"), "Готово · 1:15 · 180 слов · что прислать?");
    EXPECT_EQ(edit.at("reply_markup"),
              TelegramBotKeyboard::choice("rec", record.id, std::nullopt, InterfaceLanguage::russian));

    const auto longItem = trackedItem();
    const auto shortItem = trackedItem();
    const Transcript longTranscript = statisticsTranscript(false, false, 800);
    // Items without a record id get the plain text as messages: one transcript has 800 words, the
    // other a single word.
    bot->deliver(finishedItem(longItem, longTranscript, std::nullopt));
    bot->deliver(finishedItem(shortItem, statisticsTranscript(false, false, 1), std::nullopt));
    // Five messages: three link statuses plus one text for each of the two record-less items.
    ASSERT_TRUE(waitForCalls("sendMessage", 5));
    settle();
    const auto texts = textsOf("sendMessage");
    const std::string plain = longTranscript.plainText();
    // Guards the prefix check below: the long text must really exceed the 3000-character cut for
    // the check to mean anything.
    ASSERT_GT(characterCount(plain), 3000u);
    EXPECT_NE(std::find(texts.begin(), texts.end(), characterPrefix(plain, 3000)), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "слово1"), texts.end());
    const auto edits = textsOf("editMessageText");
    EXPECT_NE(std::find(edits.begin(), edits.end(), "Готово · 1:15 · 800 слов"), edits.end());
    EXPECT_NE(std::find(edits.begin(), edits.end(), "Готово · 1:15 · 1 слов"), edits.end());
}

TEST_F(TelegramBotDeliveryTest, RequestsWithoutTheLanguageModelOrTheRecord) {
    const TranscriptRecord record = storeRecord(false, false);
    startRunning();
    // "more" presses name a record directly: readable and summary both need the model, which is
    // off here, and the third names a record that does not exist.
    press("want:more:" + record.id.string() + ":readable");
    press("want:more:" + record.id.string() + ":summary");
    press("want:more:" + platform::UUID::random().string() + ":verbatim");
    ASSERT_TRUE(waitForCalls("sendMessage", 3));
    settle();
    EXPECT_EQ(textsOf("sendMessage"),
              (std::vector<std::string>{"Читаемый текст причёсывает языковая модель, а она не подключена. Дословный "
                                        "пришлю сразу, если нужен.",
                                        "Конспект собирает языковая модель, а она не подключена. Включить можно в "
                                        "настройках на компьютере.",
                                        "Не нашёл эту запись в библиотеке."}));
    // None of the refusals leaves a post-processing job or an awaiting delivery behind.
    EXPECT_TRUE(postProcessing.jobs().empty() && !postProcessing.isBusy());
    EXPECT_TRUE(bot->awaiting().empty());
}

TEST_F(TelegramBotDeliveryTest, AReadableRequestOrdersTheReadableVersion) {
    settings.setLLMEnabled(true);
    // The fake model returns 180 words, which become the record's readable version.
    chat.setResponder([](const FakeChatServer::Request&) { return FakeChatServer::Reply::content(allWords(180)); });
    const TranscriptRecord record = storeRecord(false, false);
    startRunning();
    press("want:more:" + record.id.string() + ":readable");
    ASSERT_TRUE(waitForCalls("sendDocument", 1));
    EXPECT_EQ(textsOf("sendMessage"), std::vector<std::string>{"Причёсываю текст…"});
    const auto stored = store.record(record.id);
    ASSERT_TRUE(stored->transcript.readable());
    // The readable text is saved to the stored record, not only sent.
    EXPECT_EQ(stored->transcript.readable()->text, allWords(180));
    EXPECT_NE(server.calls("sendDocument")[0].body.find("Читаемый текст · Markdown"), std::string::npos);
    EXPECT_NE(server.calls("sendDocument")[0].body.find("слово180"), std::string::npos);
    const auto asked = chat.requests().size();

    // A second request finds the stored version, so the model is not asked again and no new
    // "Причёсываю текст…" status is sent.
    press("want:more:" + record.id.string() + ":readable");
    ASSERT_TRUE(waitForCalls("sendDocument", 2));
    EXPECT_EQ(chat.requests().size(), asked) << "the stored readable version goes out at once";
    EXPECT_EQ(textsOf("sendMessage").size(), 1u);
}

TEST_F(TelegramBotDeliveryTest, TheLaterChatWaitsAndAPolishDoesNotAnswerIt) {
    settings.setLLMEnabled(true);
    FakeChatServer::Reply held = FakeChatServer::Reply::content(summaryAnswer);
    held.hold = true;
    // Every model reply is held until release, so both presses arrive while the summary is still
    // being written.
    chat.setResponder([&](const FakeChatServer::Request&) { return held; });
    const TranscriptRecord record = storeRecord(false, false);
    startRunning();
    press("want:more:" + record.id.string() + ":summary", alice);
    press("want:more:" + record.id.string() + ":summary", 6);
    ASSERT_TRUE(waitForCalls("sendMessage", 2));
    ASSERT_TRUE(pumpUntil([&] { return bot->awaiting().contains(record.id); }));
    // Awaiting holds one entry per record; after chat 6's press it names chat 6 with no status
    // message.
    EXPECT_EQ(bot->awaiting().at(record.id), (TelegramBot::AwaitingDelivery{6, WantedText::summary, std::nullopt}));
    // A finished polish does not satisfy a pending summary, so the entry stays.
    bot->deliverPostProcessed(record, PostProcessingKind::polish());
    EXPECT_TRUE(bot->awaiting().contains(record.id));

    chat.release();
    ASSERT_TRUE(waitForCalls("sendDocument", 1));
    const auto upload = server.calls("sendDocument")[0];
    // The released summary goes to chat 6, checked through the multipart chat_id field.
    EXPECT_NE(upload.body.find("name=\"chat_id\"\r\n\r\n6\r\n"), std::string::npos);
}

TEST_F(TelegramBotDeliveryTest, FormatsBuildFailuresAndUploadFailures) {
    const TranscriptRecord record = storeRecord(false, false);
    startRunning();
    // Markdown is the format before any "fmt:" press.
    EXPECT_EQ(bot->lastFormat(), BotFileFormat::markdown);
    {
        InstalledPDFHandler handler;
        // A "fmt:" press both sends in the chosen format and remembers it, so the following
        // "want:more" also comes as PDF.
        press("fmt:" + record.id.string() + ":verbatim:pdf");
        ASSERT_TRUE(waitForCalls("sendDocument", 1));
        press("want:more:" + record.id.string() + ":verbatim");
        ASSERT_TRUE(waitForCalls("sendDocument", 2));
        const auto bodies = documentBodies();
        for (const auto& body : bodies) {
            EXPECT_NE(body.find("%PDF-1.4"), std::string::npos);
            EXPECT_NE(body.find("Дословно · PDF · 1:15 · 180 слов"), std::string::npos);
        }
    }
    // The last format is PDF, and now no one renders it: the status keeps its text.
    press("want:rec:" + record.id.string() + ":verbatim", alice, 88);
    ASSERT_TRUE(waitForCalls("sendMessage", 1));
    EXPECT_TRUE(textsOf("sendMessage")[0].starts_with("Не удалось собрать файл: ")) << textsOf("sendMessage")[0];
    EXPECT_TRUE(server.calls("deleteMessage").empty());

    // The next upload is refused once with 400; the refusal is reported with Telegram's code and
    // description.
    server.replyOnce("sendDocument", Reply::answer(400, R"({"ok": false, "description": "Bad Request: no"})"));
    press("fmt:" + record.id.string() + ":verbatim:html", alice);
    ASSERT_TRUE(waitForCalls("sendMessage", 2));
    EXPECT_EQ(textsOf("sendMessage")[1], "Не удалось отправить файл: Telegram ответил 400: Bad Request: no");
    // Failed builds and uploads alike leave no files or folders in the temporary directory.
    EXPECT_TRUE(pumpUntil([] { return entriesIn(MediaImport::temporaryDirectory()) == 0; }))
        << "every document and folder is gone";
}

TEST_F(TelegramBotDeliveryTest, SameNamedDocumentsAtOnceKeepTheirOwnFiles) {
    const TranscriptRecord many = storeRecord(false, false);
    // A three-word record next to the 180-word one, so each upload's caption can be matched
    // against its contents.
    const TranscriptRecord few =
        store.save(statisticsTranscript(false, false, 3), std::nullopt, RecordOrigin::telegram);
    startRunning();
    const auto first = trackedItem();
    const auto second = trackedItem();
    press("want:item:" + first.string() + ":verbatim");
    press("want:item:" + second.string() + ":verbatim");
    // Both choices must be recorded before delivery, so both results go out as documents built at
    // the same time.
    ASSERT_TRUE(pumpUntil([&] { return bot->wanted().size() == 2; }));
    bot->deliver(finishedItem(first, many.transcript, many.id));
    bot->deliver(finishedItem(second, few.transcript, few.id));
    ASSERT_TRUE(waitForCalls("sendDocument", 2));
    settle();
    for (const auto& body : documentBodies()) {
        // The 180-word caption must go with text containing "слово100", which the three-word
        // transcript lacks.
        const bool isMany = body.find("180 слов") != std::string::npos;
        EXPECT_EQ(body.find("слово100") != std::string::npos, isMany) << "each upload carries its own text";
    }
    EXPECT_TRUE(pumpUntil([] { return entriesIn(MediaImport::temporaryDirectory()) == 0; }));
}

TEST_F(TelegramBotDeliveryTest, AwaitingDeliveriesSurviveARestart) {
    LogCapture log;
    const TranscriptRecord ready = storeRecord(true, false);
    const TranscriptRecord pending = storeRecord(false, false);
    PersistedPostProcessing state;
    // Three persisted entries: a record whose summary is already stored (status 44), a readable
    // still to be written, and a random record id with kind "poem".
    state.awaiting = {{ready.id, alice, "summary", 44},
                      {pending.id, 6, "readable", std::nullopt},
                      {platform::UUID::random(), 6, "poem", std::nullopt}};
    persistence.save(state);
    startRunning();
    // Only two entries are restored; the third is dropped.
    EXPECT_TRUE(log.contains("Телеграм: восстановлено 2 ожидающих отправок после перезапуска"));
    // The stored summary is sent on start and its status 44 deleted, leaving only the pending
    // readable, also in the persisted state.
    ASSERT_TRUE(waitForCalls("sendDocument", 1)) << "a result that is already stored goes out once the bot runs";
    ASSERT_TRUE(waitForCalls("deleteMessage", 1));
    EXPECT_EQ(bodyOf(server.calls("deleteMessage")[0]).at("message_id"), 44);
    EXPECT_EQ(bot->awaiting().size(), 1u);
    EXPECT_TRUE(bot->awaiting().contains(pending.id));
    EXPECT_EQ(persistence.load()->awaiting.size(), 1u);
}

TEST_F(TelegramBotDeliveryTest, AResultThatComesWhileStoppedGoesOutAtTheNextRun) {
    const TranscriptRecord record = storeRecord(false, false);
    startRunning();
    settings.setLLMEnabled(true);
    FakeChatServer::Reply held = FakeChatServer::Reply::content(summaryAnswer);
    held.hold = true;
    chat.setResponder([&](const FakeChatServer::Request&) { return held; });
    press("want:more:" + record.id.string() + ":summary");
    // Waits until the summary is both awaited and actually requested from the held model before
    // stopping the bot.
    ASSERT_TRUE(pumpUntil([&] { return bot->awaiting().contains(record.id) && chat.requests().size() >= 1; }));
    bot->stop();
    chat.release();
    // The model's answer lands while the bot is stopped; post-processing finishes, but the result
    // cannot go out.
    ASSERT_TRUE(pumpUntil([&] { return !postProcessing.isRunning(); }));
    EXPECT_TRUE(bot->awaiting().contains(record.id)) << "kept while the bot has no client";
    EXPECT_EQ(persistence.load()->awaiting.size(), 1u);
    EXPECT_TRUE(server.calls("sendDocument").empty());

    // Restarting sends the kept summary and clears the awaiting entry.
    startRunning();
    ASSERT_TRUE(waitForCalls("sendDocument", 1));
    EXPECT_NE(server.calls("sendDocument")[0].body.find("Итог встречи"), std::string::npos);
    EXPECT_TRUE(bot->awaiting().empty());
}

TEST_F(TelegramBotDeliveryTest, ALinkGoesThroughTheProcessingQueueAndComesBackDone) {
    const TranscriptRecord record = storeRecord(false, false);
    TemporaryFolder downloads;
    ProcessingQueue::Dependencies dependencies;
    dependencies.persistence = std::make_shared<QueuePersistence>(folder / "queue.json");
    // Links containing "broken" fail with an exception; any other link yields a small file in the
    // downloads folder.
    dependencies.downloadLink = [&](const std::string& link) {
        if (link.find("broken") != std::string::npos) throw std::runtime_error("сервер ответил кодом 404");
        lorvane::testing::writeFile(downloads / "talk.m4a", "audio");
        return downloads / "talk.m4a";
    };
    // Finishes every waiting item with the stored record's transcript.
    dependencies.driver = [&](ProcessingQueue& processing, std::stop_token) {
        // The driver works on a copy of the items, taken before update and finish change the
        // queue.
        const std::vector<QueueItem> items = processing.items();
        for (const auto& item : items) {
            // Only waiting items are finished, so a later run does not finish an earlier item a
            // second time.
            if (item.state.kind != QueueItemState::Kind::waiting) continue;
            processing.update(item.id, QueueItemState::running(PipelineStage::transcribing, 0.0));
            // Each item is finished with the stored record's transcript and id, so the bot can
            // offer the record's choice keyboard.
            processing.finish(item.id, record.transcript, record.id, {}, false);
        }
        processing.endRun();
    };
    auto processing = ProcessingQueue::create(std::move(dependencies));
    bot->start(processing);
    ASSERT_TRUE(pumpUntil([&] { return bot->state().isRunning(); }));
    // Starting the bot with a queue links them both ways: the queue points back at the bot.
    EXPECT_EQ(processing->botLink(), bot);

    sendUpdates({textUpdate(1, alice, "https://example.invalid/talk.m4a")});
    ASSERT_TRUE(waitForCalls("editMessageText", 2));
    settle();
    EXPECT_EQ(textsOf("sendMessage"), std::vector<std::string>{"Загружаю по ссылке…"});
    // Each report edits in a task of its own, so the two may arrive in either order.
    auto edits = textsOf("editMessageText");
    std::sort(edits.begin(), edits.end());
    // One edit comes from the running update and one from the finished item with its record
    // keyboard.
    EXPECT_EQ(edits, (std::vector<std::string>{"Готово · 1:15 · 180 слов · что прислать?", "Распознаю речь…"}));
    ASSERT_EQ(processing->items().size(), 1u);
    EXPECT_EQ(processing->items()[0].origin.kind, QueueItemOrigin::Kind::link);
    // Finishing the item ends its tracking.
    EXPECT_TRUE(bot->tracked().empty()) << "delivered";

    // A link that fails to download leaves its status message as it is.
    sendUpdates({textUpdate(2, alice, "https://example.invalid/broken.m4a")});
    ASSERT_TRUE(waitForCalls("sendMessage", 2));
    ASSERT_TRUE(pumpUntil([&] { return processing->items().size() == 2; }));
    settle();
    // The failed download leaves the item failed, and the edit count stays at two.
    EXPECT_EQ(processing->items()[1].state.kind, QueueItemState::Kind::failed);
    EXPECT_EQ(server.calls("editMessageText").size(), 2u);
    EXPECT_TRUE(bot->tracked().empty());
}
