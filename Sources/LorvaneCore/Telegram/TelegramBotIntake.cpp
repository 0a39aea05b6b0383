/*
 * Turns a file or a link sent in a chat into a queued item, with a status message in that chat
 * that follows it. For an attachment, a background step posts "downloading", rejects files over
 * the download limit, downloads the file into the import folder and renames it. A continuation
 * then adds the file to the queue and stores the chat and status message in tracked_ under the new
 * item's id. A second background step edits the status into "Transcribing…" with a choice
 * keyboard. For a link, only the status message is sent before the queue takes the link and
 * reports the item's id later. Each path ends by calling `done`.
 */
#include "LorvaneCore/Import/MediaImport.h"
#include "LorvaneCore/Settings/Settings.h"
#include "LorvaneCore/Shared/Timecode.h"
#include "LorvaneCore/Telegram/Detail/TelegramBotRun.h"
#include "LorvaneCore/Telegram/TelegramBot.h"
#include "LorvaneCore/Telegram/TelegramBotKeyboard.h"
#include "LorvaneCore/Telegram/TelegramRecordingName.h"

namespace lorvane {

namespace {

// The "20 MB" in the text is written out by hand and matches TelegramClient::downloadLimit, which
// is 20,971,520 = 20 × 1,048,576 bytes; only the file's own size is formatted for the language.
std::string tooLargeText(std::int64_t bytes, InterfaceLanguage language) {
    const std::string size = formattedByteCount(static_cast<std::uint64_t>(bytes), language);
    return localizedText("Этот файл " + size +
                             " — больше, чем боту разрешено скачивать (20 МБ). Перетащите его в приложение на "
                             "компьютере: там ограничения нет.",
                         "This file is " + size +
                             " — more than a bot is allowed to download (20 MB). Drop it into the app on the "
                             "computer: there’s no limit there.",
                         language);
}

// What the network half of an intake ends with: the status message and the
// renamed download, or none when the chat has already been told why not.
struct Fetched {
    // Stays 0 when the acknowledgement could not be sent; later edits then target message 0, and
    // edit drops whatever failure follows.
    std::int64_t status = 0;
    // Empty after a refusal or a failed download, whose reason the status message already shows.
    std::optional<std::filesystem::path> file;
};

}  // namespace

void TelegramBot::accept(const TelegramUpdate::Attachment& attachment, const TelegramUpdate::Message& message,
                         Done done) {
    // These are copied out so that the background lambdas own them instead of referring to
    // `message`.
    const InterfaceLanguage language = this->language();
    const std::int64_t chatID = message.chatID;
    const std::optional<std::string> userName = message.userName;
    inBackground(
        [attachment, chatID, userName, language](const TelegramClient& client, std::stop_token stop) {
            Fetched fetched;
            // A failed acknowledgement does not stop the intake; only the status id falls back to
            // 0.
            fetched.status =
                telegramOutcome([&] {
                    return client.send(chatID, localizedText("Принял, скачиваю…", "Got it, downloading…", language),
                                       std::nullopt, stop);
                }).value.value_or(0);
            // This checks the size the update announces before anything is fetched; for example
            // 25,000,000 bytes exceeds 20,971,520, so the status is edited and no download starts.
            if (attachment.sizeBytes > TelegramClient::downloadLimit) {
                client.edit(chatID, fetched.status, tooLargeText(attachment.sizeBytes, language), std::nullopt, stop);
                return fetched;
            }
            auto download = telegramOutcome(
                [&] { return client.download(attachment.fileID, MediaImport::temporaryDirectory(), stop); });
            // The appended error text comes from the client, whose error texts do not hold the
            // token.
            if (download.error) {
                client.edit(chatID, fetched.status,
                            localizedText("Не получилось скачать файл: ", "Couldn’t download the file: ", language) +
                                download.error->what(),
                            std::nullopt, stop);
                return fetched;
            }
            // The temporary download gets a name built from the sender, the language and the
            // current time before it goes to the queue.
            fetched.file = renamedForHuman(*download.value, userName, language, std::chrono::system_clock::now());
            return fetched;
        },
        [this, chatID, userName, language, done](const Fetched& fetched) {
            // Nothing was fetched, so the queue stays untouched and the chat has already been told
            // why.
            if (!fetched.file) return done();
            std::optional<platform::UUID> item;
            // Without a queue the downloaded file goes nowhere, `item` stays empty and the status
            // only says "Transcribing…".
            if (queue_) {
                queue_->add({*fetched.file}, userName);
                // This relies on the queue's rule that its last item is the one just added; with
                // no id, nothing is tracked and no keyboard is offered.
                item = queue_->lastItemID();
                // This entry lets later reports about the item edit this same status message in
                // this chat.
                if (item) tracked_[*item] = {chatID, fetched.status};
            }
            const std::int64_t status = fetched.status;
            inBackground(
                [item, chatID, status, language, hasQueue = queue_ != nullptr](const TelegramClient& client,
                                                                               std::stop_token stop) {
                    if (!hasQueue) {
                        client.edit(chatID, status, localizedText("Распознаю…", "Transcribing…", language),
                                    std::nullopt, stop);
                        return;
                    }
                    // With `without` empty, the keyboard offers every wanted text under the scope
                    // "item" for the new item.
                    client.edit(
                        chatID, status,
                        localizedText("Распознаю… · что прислать?", "Transcribing… · what should I send?", language),
                        item ? std::optional(TelegramBotKeyboard::choice("item", *item, std::nullopt, language))
                             : std::nullopt,
                        stop);
                },
                done);
        });
}

// Only the status message is sent in the background; the queue fetches the link itself and reports
// the new item's id through its callback.
void TelegramBot::acceptLink(const std::string& link, std::int64_t chatID, Done done) {
    const InterfaceLanguage language = this->language();
    inBackground(
        [chatID, language](const TelegramClient& client, std::stop_token stop) {
            return telegramOutcome([&] {
                       return client.send(chatID,
                                          localizedText("Загружаю по ссылке…", "Downloading from the link…", language),
                                          std::nullopt, stop);
                   })
                .value.value_or(0);
        },
        [this, link, chatID, done](std::int64_t status) {
            // Without a queue the link is dropped once the status message is out.
            if (queue_) {
                // The callback may run after the bot is gone; the weak pointer then fails to lock
                // and nothing is recorded.
                std::weak_ptr<TelegramBot> weak = weak_from_this();
                queue_->add(link, [weak, chatID, status](const platform::UUID& item) {
                    if (auto bot = weak.lock()) bot->tracked_[item] = {chatID, status};
                });
            }
            // `done` runs as soon as the link is handed over, before the queue reports the item's
            // id.
            done();
        });
}

}  // namespace lorvane
