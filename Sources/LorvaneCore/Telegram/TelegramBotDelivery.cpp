/*
 * Turns finished transcripts into Telegram messages and documents. Reports from the processing
 * queue edit the status message that tracked_ holds for each item. deliver then either sends the
 * text the chat already chose, offers a choice keyboard, or, without a record, sends a plain-text
 * prefix. sendText loads the record on the task pool and sends a document when the text exists.
 * Otherwise it stores an awaiting_ entry and enqueues a post-processing job; deliverPostProcessed
 * or deliverAwaitingReadyNow later consume that entry. awaiting_ is saved through
 * persistedAwaiting and read back by restoreAwaiting, so pending sends survive a restart.
 */
#include "LorvaneCore/Export/DocumentNaming.h"
#include "LorvaneCore/Export/ExportOptions.h"
#include "LorvaneCore/Export/ExportScope.h"
#include "LorvaneCore/Export/HtmlExport.h"
#include "LorvaneCore/Export/MarkdownExport.h"
#include "LorvaneCore/Import/MediaImport.h"
#include "LorvaneCore/Library/TranscriptRecord.h"
#include "LorvaneCore/Library/TranscriptStore.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/PDF/PDFBridge.h"
#include "LorvaneCore/PostProcessing/PostProcessingJob.h"
#include "LorvaneCore/PostProcessing/PostProcessingPersistence.h"
#include "LorvaneCore/PostProcessing/PostProcessingQueue.h"
#include "LorvaneCore/Settings/Settings.h"
#include "LorvaneCore/Shared/Timecode.h"
#include "LorvaneCore/Summary/BuiltInSummaryTemplates.h"
#include "LorvaneCore/Telegram/Detail/TelegramBotRun.h"
#include "LorvaneCore/Telegram/TelegramBot.h"
#include "LorvaneCore/Telegram/TelegramBotKeyboard.h"
#include "LorvaneCore/Text/UnicodeText.h"
#include "Platform/Files/PrivateFiles.h"
#include "Platform/LocalizedDescription.h"

namespace lorvane {

namespace {

// Most characters of plain text sent when an item has no record to offer documents for.
constexpr std::size_t plainTextLimit = 3000;

// "1:15 · 180 слов" / "1:15 · 180 words", the word never inflected.
std::string statistics(const Transcript& transcript, InterfaceLanguage language) {
    return formatTimecode(transcript.durationSeconds()) + " · " + std::to_string(transcript.words().size()) +
           localizedText(" слов", " words", language);
}

std::string doneText(const Transcript& transcript, InterfaceLanguage language) {
    return localizedText("Готово · ", "Done · ", language) + statistics(transcript, language);
}

ExportOptions exportOptions(WantedText wanted, const Transcript& transcript, ExportScope scope,
                            InterfaceLanguage language) {
    // Starts from the export scope's options. Summary sends the summary alone. Readable sends the
    // transcript, preferring the readable form. Verbatim sends the raw transcript with timecodes.
    // Fields not set here keep the scope's values.
    ExportOptions options = scope.options(language);
    switch (wanted) {
        case WantedText::summary:
            options.includeSummary = true;
            options.includeTranscript = false;
            break;
        case WantedText::readable:
            options.includeTranscript = true;
            options.preferReadable = true;
            break;
        case WantedText::verbatim:
            options.includeTranscript = true;
            options.preferReadable = false;
            options.includeTimecodes = true;
            break;
    }
    // Speaker names appear only when the transcript has any.
    options.includeSpeakers = !transcript.speakers().empty();
    options.title = DocumentNaming::name(transcript, language).name;
    return options;
}

// Whether the record already has the wanted text. The verbatim transcript always exists, so only
// summary and readable can need the language model.
bool holdsItsText(const Transcript& transcript, WantedText wanted) {
    switch (wanted) {
        case WantedText::summary: return transcript.structuredSummary().has_value();
        case WantedText::readable: return transcript.readable().has_value();
        case WantedText::verbatim: return true;
    }
    return false;
}

// Verbatim never matches, because post-processing only produces summaries and readable texts.
bool kindMatches(const PostProcessingKind& kind, WantedText wanted) {
    return (wanted == WantedText::summary && kind.isSummary()) || (wanted == WantedText::readable && kind.isReadable());
}

// Writes the document into `file`; the failure's description otherwise. Runs
// off the main queue (a PDF waits for the main queue's renderer).
std::optional<std::string> buildDocument(const Transcript& transcript, const ExportOptions& options,
                                         BotFileFormat format, const std::filesystem::path& file) {
    try {
        switch (format) {
            case BotFileFormat::markdown:
                // Markdown is written with a UTF-8 byte-order mark in front.
                TranscriptStore::writeAtomically("\xEF\xBB\xBF" + TranscriptExporter::markdown(transcript, options),
                                                 file);
                break;
            case BotFileFormat::html:
                TranscriptStore::writeAtomically(TranscriptExporter::html(transcript, options), file);
                break;
            case BotFileFormat::pdf:
                // The PDF renderer returns a future, and `.get()` blocks this task until the file
                // is written or the render throws.
                PDFBridge::render(TranscriptExporter::html(transcript, options), file).get();
                break;
        }
        return std::nullopt;
    } catch (const std::exception& error) {
        // Every exception becomes its localized description, so the caller reports it to the chat
        // instead of crashing the task.
        return platform::localizedDescription(error);
    }
}

// The document's own folder: a fresh private sub-folder of the import folder,
// so documents of the same name never meet.
std::filesystem::path makeDeliveryFolder() {
    // The sub-folder is named by the first 8 characters of a random UUID.
    const std::filesystem::path folder =
        MediaImport::temporaryDirectory() / platform::UUID::random().string().substr(0, 8);
    platform::createPrivateDirectories(folder);
    return folder;
}

void removeFolder(const std::filesystem::path& folder) {
    std::error_code ignored;
    // Errors are ignored, so a leftover folder never turns a finished delivery into a failure.
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace

// --- Reports from the processing queue ---

void TelegramBot::reportProgress(const std::string& text, const QueueItem& item) {
    const auto entry = tracked_.find(item.id);
    // Untracked items and a stopped bot are ignored. The entry is copied because tracked_ may
    // change before the background edit runs.
    if (entry == tracked_.end() || !client_) return;
    const TrackedItem status = entry->second;
    inBackground([status, text](const TelegramClient& client, std::stop_token stop) {
        client.edit(status.chatID, status.messageID, text, std::nullopt, stop);
    });
}

void TelegramBot::reportFailure(const std::string& text, const QueueItem& item) {
    const auto entry = tracked_.find(item.id);
    if (entry == tracked_.end() || !client_) return;
    const TrackedItem status = entry->second;
    // Tracking ends here, so later progress for this item no longer edits the message.
    tracked_.erase(entry);
    const std::string message = localizedText("Не получилось: ", "Didn’t work out: ", language()) + text;
    inBackground([status, message](const TelegramClient& client, std::stop_token stop) {
        client.edit(status.chatID, status.messageID, message, std::nullopt, stop);
    });
}

void TelegramBot::deliver(const QueueItem& item) {
    const auto entry = tracked_.find(item.id);
    if (entry == tracked_.end() || !client_ || !item.transcript) return;
    const TrackedItem status = entry->second;
    tracked_.erase(entry);
    // The chosen text is consumed, so a later retry of the same item offers the choice again.
    std::optional<WantedText> wanted;
    if (const auto chosen = wanted_.find(item.id); chosen != wanted_.end()) {
        wanted = chosen->second;
        wanted_.erase(chosen);
    }
    const InterfaceLanguage language = this->language();
    const std::string done = doneText(*item.transcript, language);
    // The status is first edited to the done line. sendText then gets the status ID, so a ready
    // document replaces that message and pending work edits it to a progress note.
    if (wanted && item.recordID) {
        const platform::UUID recordID = *item.recordID;
        inBackground(
            [status, done](const TelegramClient& client, std::stop_token stop) {
                client.edit(status.chatID, status.messageID, done, std::nullopt, stop);
            },
            [this, wanted, recordID, status] { sendText(*wanted, recordID, status.chatID, status.messageID, [] {}); });
        return;
    }
    // With a record but no choice, the status offers a "rec" keyboard that handleCallback reads.
    // Without a record, only the first 3000 characters of plain text are sent.
    const auto recordID = item.recordID;
    const std::string plainText =
        recordID ? std::string() : characterPrefix(item.transcript->plainText(), plainTextLimit);
    inBackground([status, done, recordID, plainText, language](const TelegramClient& client, std::stop_token stop) {
        if (recordID) {
            client.edit(status.chatID, status.messageID,
                        done + localizedText(" · что прислать?", " · what should I send?", language),
                        TelegramBotKeyboard::choice("rec", *recordID, std::nullopt, language), stop);
            return;
        }
        client.edit(status.chatID, status.messageID, done, std::nullopt, stop);
        telegramOutcome([&] { return client.send(status.chatID, plainText, std::nullopt, stop); });
    });
}

// --- Requests ---

void TelegramBot::say(std::int64_t chatID, std::optional<std::int64_t> status, const std::string& text, Done done) {
    inBackground(
        [chatID, status, text](const TelegramClient& client, std::stop_token stop) {
            if (status)
                client.edit(chatID, *status, text, std::nullopt, stop);
            else
                telegramOutcome([&] { return client.send(chatID, text, std::nullopt, stop); });
        },
        std::move(done));
}

void TelegramBot::sendText(WantedText wanted, const platform::UUID& recordID, std::int64_t chatID,
                           std::optional<std::int64_t> status, Done done) {
    // Without a client the request ends at once.
    if (!client_) return done();
    loadRecords({recordID}, [this, wanted, recordID, chatID, status, done](auto records) {
        const auto& record = records.front();
        // Checked again, because the bot may have stopped while the record was loading.
        if (!client_) return done();
        const InterfaceLanguage language = this->language();
        if (!record) {
            say(chatID, std::nullopt,
                localizedText("Не нашёл эту запись в библиотеке.", "I can’t find that recording any more.", language),
                done);
            return;
        }
        if (holdsItsText(record->transcript, wanted)) {
            deliverDocument(wanted, *record, chatID, std::nullopt, status, done);
            return;
        }
        const bool summary = wanted == WantedText::summary;
        // With the language model off, the explanation comes as a new message and nothing waits.
        if (!settings_.llmEnabled()) {
            say(chatID, std::nullopt,
                summary ? localizedText("Конспект собирает языковая модель, а она не подключена. Включить "
                                        "можно в настройках на компьютере.",
                                        "The summary is written by a language model, and it isn’t "
                                        "connected. You can turn it on in the app’s settings.",
                                        language)
                        : localizedText("Читаемый текст причёсывает языковая модель, а она не подключена. "
                                        "Дословный пришлю сразу, если нужен.",
                                        "The readable text is polished by a language model, and it isn’t "
                                        "connected. I can send the verbatim one instead.",
                                        language),
                done);
            return;
        }
        // One entry per record: a second request for the same record replaces the first chat and
        // choice.
        awaiting_[recordID] = {chatID, wanted, status};
        std::string templateID = settings_.defaultTemplateID();
        // An empty default template falls back to the built-in digest.
        if (templateID.empty()) templateID = BuiltInSummaryTemplates::digest().id();
        postProcessing_.enqueue(PostProcessingJob(
            recordID, summary ? PostProcessingKind::summary(templateID) : PostProcessingKind::readable(),
            settings_.defaultLLMBackend()));
        say(chatID, status,
            summary ? localizedText("Собираю конспект…", "Building the summary…", language)
                    : localizedText("Причёсываю текст…", "Polishing the text…", language),
            done);
    });
}

// --- Documents ---

void TelegramBot::deliverDocument(WantedText wanted, const TranscriptRecord& record, std::int64_t chatID,
                                  std::optional<BotFileFormat> requested, std::optional<std::int64_t> status,
                                  Done done) {
    if (!client_) return done();
    // Without an explicit format, the last format sent is reused, starting with markdown.
    const BotFileFormat format = requested.value_or(lastFormat_);
    const InterfaceLanguage language = this->language();
    const Transcript& transcript = record.transcript;
    const ExportOptions options = exportOptions(wanted, transcript, settings_.exportScope(), language);
    const std::string fileName =
        DocumentNaming::name(transcript, language).name + "." + std::string(fileExtension(format));
    const std::string caption =
        title(wanted, language) + " · " + std::string(displayTitle(format)) + " · " + statistics(transcript, language);
    const std::string keyboard =
        TelegramBotKeyboard::followUp(record.id, wanted, format, PDFBridge::isAvailable(), language);
    // The background work holds only a weak pointer, so it never keeps a destroyed bot alive.
    std::weak_ptr<TelegramBot> weak = weak_from_this();
    inBackground(
        [transcript, options, format, fileName, caption, keyboard, chatID, status, language, weak](
            const TelegramClient& client, std::stop_token stop) {
            std::optional<std::string> failure;
            std::filesystem::path folder;
            try {
                folder = makeDeliveryFolder();
            } catch (const std::exception& error) {
                failure = platform::localizedDescription(error);
            }
            // A document is built only when its folder was made.
            if (!failure) failure = buildDocument(transcript, options, format, folder / fileName);
            // On a build failure the chat is told why, the status message stays, and nothing is
            // uploaded.
            if (failure) {
                if (!folder.empty()) removeFolder(folder);
                telegramOutcome([&] {
                    return client.send(
                        chatID,
                        localizedText("Не удалось собрать файл: ", "Couldn’t build the file: ", language) + *failure,
                        std::nullopt, stop);
                });
                return false;
            }
            // The format is remembered on the main queue as soon as the file is built, even if the
            // upload then fails.
            platform::postToMain([weak, format] {
                if (auto bot = weak.lock()) bot->lastFormat_ = format;
            });
            auto upload = telegramOutcome([&] {
                client.sendDocument(chatID, folder / fileName, caption, keyboard, stop);
                return true;
            });
            // If the upload fails, the chat gets the error and the status stays. If it succeeds,
            // the status message is deleted, since the document now stands in its place.
            if (upload.error) {
                telegramOutcome([&] {
                    return client.send(
                        chatID,
                        localizedText("Не удалось отправить файл: ", "Couldn’t send the file: ", language) +
                            upload.error->what(),
                        std::nullopt, stop);
                });
            } else if (status) {
                client.deleteMessage(chatID, *status, stop);
            }
            removeFolder(folder);
            return true;
        },
        [done](bool) { done(); });
}

// --- Results of the post-processing queue ---

std::vector<PersistedPostProcessing::Awaiting> TelegramBot::persistedAwaiting() {
    std::vector<PersistedPostProcessing::Awaiting> rows;
    for (const auto& [recordID, entry] : awaiting_)
        rows.push_back({recordID, entry.chatID, std::string(rawValue(entry.wanted)), entry.status});
    return rows;
}

void TelegramBot::deliverPostProcessed(const TranscriptRecord& record, const PostProcessingKind& kind) {
    const auto found = awaiting_.find(record.id);
    // A result of another kind, such as a readable text while a summary is awaited, leaves the
    // entry waiting.
    if (found == awaiting_.end() || !kindMatches(kind, found->second.wanted)) return;
    // Without a client the entry stays, and goes out once the bot runs again.
    if (!client_) return;
    const AwaitingDelivery entry = found->second;
    // The entry is removed and saved before sending, so a restart does not send it again.
    awaiting_.erase(found);
    postProcessing_.persist();
    std::weak_ptr<TelegramBot> weak = weak_from_this();
    // Sending runs in a later main-queue job and is skipped if the bot has been destroyed by then.
    platform::postToMain([weak, entry, record] {
        if (auto bot = weak.lock())
            bot->deliverDocument(entry.wanted, record, entry.chatID, std::nullopt, entry.status, [] {});
    });
}

// Delivers the awaiting entries whose record already holds its text (a result
// that came while the bot had no client, or before a restart).
void TelegramBot::deliverAwaitingReadyNow() {
    if (awaiting_.empty()) return;
    std::vector<platform::UUID> recordIDs;
    for (const auto& [recordID, entry] : awaiting_) recordIDs.push_back(recordID);
    loadRecords(recordIDs, [this](auto records) {
        // Without a client the entries stay for the next run.
        if (!client_) return;
        bool removed = false;
        for (const auto& loaded : records) {
            if (!loaded) continue;
            const TranscriptRecord& record = *loaded;
            const auto found = awaiting_.find(record.id);
            // Entries whose text is not ready yet stay waiting for deliverPostProcessed.
            if (found == awaiting_.end() || !holdsItsText(record.transcript, found->second.wanted)) continue;
            const AwaitingDelivery entry = found->second;
            awaiting_.erase(found);
            removed = true;
            deliverDocument(entry.wanted, record, entry.chatID, std::nullopt, entry.status, [] {});
        }
        // The table is saved once, and only if something left it.
        if (removed) postProcessing_.persist();
    });
}

void TelegramBot::loadRecords(std::vector<platform::UUID> ids,
                              std::function<void(std::vector<std::optional<TranscriptRecord>>)> then) {
    std::weak_ptr<TelegramBot> weak = weak_from_this();
    // Records are read on the task pool. The bot is held strongly only while reading, and if it is
    // already gone, `then` never runs.
    platform::TaskPool::shared().post([weak, ids, then](std::stop_token) {
        std::vector<std::optional<TranscriptRecord>> records;
        {
            auto bot = weak.lock();
            if (!bot) return;
            for (const auto& id : ids) {
                std::optional<TranscriptRecord> record;
                try {
                    // A record that is missing or throws stays empty. The results keep the order
                    // of `ids`, so callers match by position or by the record's own ID.
                    record = bot->store_.record(id);
                } catch (const std::exception&) {}
                records.push_back(std::move(record));
            }
        }
        platform::postToMain([weak, records, then] {
            // `then` runs only while the bot still lives.
            if (weak.lock()) then(records);
        });
    });
}

void TelegramBot::restoreAwaiting() {
    const auto state = persistence_.load();
    if (!state || state->awaiting.empty()) return;
    for (const auto& row : state->awaiting) {
        const auto wanted = wantedTextFromRawValue(row.wanted);
        // Rows whose wanted value no longer parses are skipped.
        if (!wanted) continue;
        // A saved row replaces any entry already held for the same record.
        awaiting_[row.recordID] = {row.chatID, *wanted, row.status};
    }
    // The count covers the whole table, including any entries that were there before.
    log("Телеграм: восстановлено " + std::to_string(awaiting_.size()) + " ожидающих отправок после перезапуска");
}

}  // namespace lorvane
