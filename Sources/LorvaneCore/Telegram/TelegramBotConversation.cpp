/*
 * Routes each Bot API update to its handler. Callback presses go to handleCallback. Messages from
 * chats that are not allowed go to greetStranger. Attachments go to accept and supported links go
 * to acceptLink. Any other text gets a fixed reply. Callback data is a colon-separated string:
 * "fmt" asks for a record's document in a given format, and "want" picks which text an item or
 * record should get. Each path either calls `done` itself or hands it on to exactly one callee, so
 * the caller always hears back once.
 */
#include "LorvaneCore/Import/LinkImport.h"
#include "LorvaneCore/Library/TranscriptRecord.h"
#include "LorvaneCore/Library/TranscriptStore.h"
#include "LorvaneCore/Settings/Settings.h"
#include "LorvaneCore/Telegram/Detail/TelegramBotRun.h"
#include "LorvaneCore/Telegram/TelegramBot.h"
#include "LorvaneCore/Telegram/TelegramBotKeyboard.h"
#include "LorvaneCore/Text/UnicodeText.h"

#include <algorithm>

namespace lorvane {

namespace {

// Splits at every colon and keeps only non-empty pieces. "a:b" gives ["a","b"], and "" gives an
// empty vector. A doubled colon therefore shifts the later pieces down one index rather than
// leaving a gap.
std::vector<std::string> nonEmptyPieces(const std::string& data) {
    std::vector<std::string> pieces;
    std::size_t begin = 0;
    // `<=` lets the piece after the last colon be read; `begin` passes the size only after the
    // final piece.
    while (begin <= data.size()) {
        std::size_t end = data.find(':', begin);
        if (end == std::string::npos) end = data.size();
        if (end > begin) pieces.push_back(data.substr(begin, end - begin));
        begin = end + 1;
    }
    return pieces;
}

}  // namespace

void TelegramBot::handle(const TelegramUpdate& update, Done done) {
    if (update.callback) {
        handleCallback(*update.callback, std::move(done));
        return;
    }
    if (!update.message) {
        done();
        return;
    }
    const TelegramUpdate::Message& message = *update.message;
    if (!isAllowed(message.chatID)) {
        greetStranger(message, std::move(done));
        return;
    }
    if (message.attachment) {
        accept(*message.attachment, message, std::move(done));
        return;
    }
    if (!message.text) {
        done();
        return;
    }
    const std::string& text = *message.text;
    std::string reply;
    // Any text that begins with "/start" gets the ready reply, even when it also holds a link.
    if (text.starts_with("/start")) {
        reply = localizedText(
            "Готов к работе. Пришлите голосовое, аудио или видео — расшифрую и верну текст.",
            "Ready. Send a voice message, audio or video — I’ll transcribe it and send the text back.", language());
    } else if (LinkImport::isSupported(text)) {
        acceptLink(text, message.chatID, std::move(done));
        return;
    } else {
        reply = localizedText("Пришлите голосовое, аудио или видео — расшифрую и верну текст.",
                              "Send a voice message, audio or video — I’ll transcribe it and send the text back.",
                              language());
    }
    const std::int64_t chatID = message.chatID;
    // The reply goes out on the task pool. `done` runs afterwards whether or not the send
    // succeeded.
    inBackground(
        [chatID, reply](const TelegramClient& client, std::stop_token stop) {
            telegramOutcome([&] { return client.send(chatID, reply, std::nullopt, stop); });
        },
        std::move(done));
}

void TelegramBot::handleCallback(const TelegramUpdate::CallbackQuery& callback, Done done) {
    // Presses from chats that are not allowed are dropped without an answer.
    if (!isAllowed(callback.chatID)) {
        done();
        return;
    }
    const std::string id = callback.id;
    // The answer always goes out before the action.
    auto answerThen = [this, id](std::optional<std::string> text, Done action) {
        inBackground(
            [id, text](const TelegramClient& client, std::stop_token stop) { client.answerCallback(id, text, stop); },
            std::move(action));
    };
    const auto pieces = nonEmptyPieces(callback.data);
    // Expected layout is "fmt:<record>:<wanted>:<format>", and pieces past the fourth are ignored.
    // If any of the three values fails to parse, the press falls through to the bare answer at the
    // end.
    if (pieces.size() >= 4 && pieces[0] == "fmt") {
        const auto recordID = platform::UUID::parse(pieces[1]);
        const auto wanted = wantedTextFromRawValue(pieces[2]);
        const auto format = botFileFormatFromRawValue(pieces[3]);
        if (recordID && wanted && format) {
            const std::int64_t chatID = callback.chatID;
            // The answer shows the format's title. A record that is missing or unreadable just
            // ends the press with `done`.
            answerThen(std::string(displayTitle(*format)), [this, recordID, wanted, format, chatID, done] {
                loadRecords({*recordID}, [this, wanted, format, chatID, done](auto records) {
                    if (!records.front()) return done();
                    deliverDocument(*wanted, *records.front(), chatID, format, std::nullopt, done);
                });
            });
            return;
        }
    }
    // Expected layout is "want:<scope>:<item or record>:<wanted>". Scope "item" is an item still
    // being processed, "rec" a finished record's status message, and "more" a fresh message.
    if (pieces.size() >= 4 && pieces[0] == "want") {
        const auto itemID = platform::UUID::parse(pieces[2]);
        const auto wanted = wantedTextFromRawValue(pieces[3]);
        const std::string& scope = pieces[1];
        if (itemID && wanted && (scope == "item" || scope == "rec" || scope == "more")) {
            const std::string wantedTitle = title(*wanted, language());
            const std::int64_t chatID = callback.chatID;
            if (scope == "item") {
                // The choice waits in wanted_ until deliver takes it when the item finishes. If
                // the item is tracked, its status message is edited to say what will be sent.
                wanted_[*itemID] = *wanted;
                const auto tracked = tracked_.find(*itemID);
                std::optional<TrackedItem> status;
                if (tracked != tracked_.end()) status = tracked->second;
                const std::string text =
                    language() == InterfaceLanguage::english
                        ? "Transcribing… · will send the " + lowercasedLocaleIndependent(wantedTitle)
                        : "Распознаю… · пришлю «" + wantedTitle + "»";
                answerThen(wantedTitle, [this, status, text, done] {
                    if (!status) return done();
                    inBackground(
                        [status, text](const TelegramClient& client, std::stop_token stop) {
                            client.edit(status->chatID, status->messageID, text, std::nullopt, stop);
                        },
                        done);
                });
                return;
            }
            // With "rec", the pressed message is the status, so sendText edits it and later
            // removes it. With "more" there is no status, so the replies come as new messages.
            std::optional<std::int64_t> status;
            if (scope == "rec") status = callback.messageID;
            answerThen(wantedTitle, [this, wanted, itemID, chatID, status, done] {
                sendText(*wanted, *itemID, chatID, status, done);
            });
            return;
        }
    }
    // Data that is unknown or malformed still gets an answer, with no text, so the press is
    // closed.
    answerThen(std::nullopt, std::move(done));
}

}  // namespace lorvane
