// The export and send flows behind the model's actions: one record through a
// save panel, several into a chosen folder, one as a document to the bot's
// owner. Progress and results go to the model's export status, failures to
// alerts. Everything runs on the GUI thread; a PDF is awaited, one at a time.
#include "Lorvane/App/Model/AppModel.h"
#include "Lorvane/App/Model/ExportMenuTitles.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/App/Model/RecordDisplayTexts.h"
#include "Lorvane/Shell/Dialogs.h"
#include "Lorvane/Shell/LorvaneAppDelegate.h"
#include "LorvaneCore/Export/ExportEntryPoints.h"
#include "LorvaneCore/Export/ExportScope.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Settings/Settings.h"
#include "Platform/Files/Folders.h"
#include "Platform/Files/PrivateFiles.h"
#include "Platform/LocalizedDescription.h"
#include "Platform/UnicodeText.h"

#include <QCoreApplication>
#include <algorithm>
#include <set>

namespace fs = std::filesystem;

namespace lorvane {

namespace {

// Turns a captured exception into user-facing text. The localized "Unknown error" string is handed
// to localizedDescription as the fallback text.
std::string describe(const std::exception_ptr& error) {
    return platform::localizedDescription(
        error, Localizer::shared().text("Неизвестная ошибка", "Unknown error").toStdString());
}

// Appends a dot and the format's extension. For example, base "Notes" with a format whose
// extension is "txt" gives "Notes.txt".
std::string withExtension(const std::string& base, ExportFormat format) {
    return base + "." + std::string(fileExtension(format));
}

// Works byte by byte. The lists passed here are ASCII, and no byte of a multi-byte UTF-8 character
// equals an ASCII byte, so non-ASCII letters pass through unchanged.
std::string replacingAll(std::string text, const std::string& characters) {
    std::replace_if(
        text.begin(), text.end(), [&](char c) { return characters.find(c) != std::string::npos; }, ' ');
    return text;
}

}  // namespace

// Slashes, colons and newlines become spaces, the ends are trimmed and the result is cut to 120
// characters. A title that ends up empty falls back to the source file's name without its
// extension, so "talk.m4a" gives "talk".
std::string LorvaneAppDelegate::fileNameBase(const TranscriptRecord& record) {
    const std::string base = platform::trimmedWhitespaceAndNewlines(replacingAll(displayTitle(record), "/:\n"));
    if (!base.empty()) return platform::characterPrefix(base, 120);
    return fs::path(record.transcript.sourceFileName()).stem().string();
}

// Matches the extension against every export format with case ignored, so "A.TXT" is compared as
// "txt". A missing or unrecognised extension falls back to markdown.
ExportFormat LorvaneAppDelegate::format(const fs::path& file) {
    std::string extension = file.extension().string();
    // path::extension keeps the leading dot, and this removes it before the comparison.
    if (!extension.empty()) extension.erase(0, 1);
    extension = platform::lowercasedLocaleIndependent(extension);
    for (const ExportFormat format : allExportFormats)
        if (fileExtension(format) == extension) return format;
    return ExportFormat::markdown;
}

void LorvaneAppDelegate::showSaveFailure(const std::string& description) {
    services_.dialogs->showAlert(text("Не удалось сохранить файл", "Couldn’t save the file"), description);
}

// The file path follows the error text as its own paragraph.
void LorvaneAppDelegate::report(std::exception_ptr error, const fs::path& file) {
    showSaveFailure(describe(error) + "\n\n" + file.string());
}

// Non-PDF formats are written synchronously and done is called before returning. PDF first renders
// HTML and hands done on to writePDF, which answers later. Exceptions from rendering or writing
// reach done instead of propagating to the caller.
void LorvaneAppDelegate::writeExport(const TranscriptRecord& record, ExportFormat format, const fs::path& file,
                                     std::function<void(std::exception_ptr)> done) {
    // Options are read at call time, so each file of a batch uses the export scope and language
    // current when that file is written.
    const ExportOptions options = services_.settings.exportScope().options(services_.localizer.language());
    try {
        if (format != ExportFormat::pdf) {
            TranscriptExporter::writeFile(record.transcript, format, options, file);
            return done(nullptr);
        }
        const std::string html = TranscriptExporter::render(record.transcript, ExportFormat::html, options);
        services_.writePDF(html, file, std::move(done));
    } catch (...) {
        done(std::current_exception());
    }
}

// The panel proposes a title-based name with the proposed format's extension. The format actually
// written follows whatever extension the chosen path ends with.
void LorvaneAppDelegate::exportRecord(const TranscriptRecord& record, ExportFormat proposed) {
    // The QPointer turns every later callback into a no-op if the delegate has been destroyed
    // before the panel answers.
    QPointer<LorvaneAppDelegate> self(this);
    services_.dialogs->chooseSaveFile(
        withExtension(fileNameBase(record), proposed),
        text("Куда сохранить расшифровку", "Where to save the transcript"),
        [self, record](std::optional<fs::path> chosen) {
            // A cancelled panel delivers no path, and the flow ends without any message.
            if (!self || !chosen) return;
            const fs::path file = *chosen;
            const ExportFormat chosenFormat = format(file);
            const ExportOptions options =
                self->services_.settings.exportScope().options(self->services_.localizer.language());
            if (chosenFormat != ExportFormat::pdf) {
                try {
                    TranscriptExporter::writeFile(record.transcript, chosenFormat, options, file);
                } catch (...) {
                    return self->showSaveFailure(describe(std::current_exception()));
                }
                // Success of a synchronous write is posted through the event queue, so
                // exportFinished runs after this callback has returned.
                QMetaObject::invokeMethod(
                    self.data(),
                    [self, file] {
                        if (self && self->model_) self->model_->exportFinished(file);
                    },
                    Qt::QueuedConnection);
                return;
            }
            std::string html;
            try {
                html = TranscriptExporter::render(record.transcript, ExportFormat::html, options);
            } catch (...) {
                return self->showSaveFailure(describe(std::current_exception()));
            }
            // Only the PDF path announces progress, because only it waits for a callback.
            if (self->model_) self->model_->exportStarted(self->text("Готовлю PDF…", "Preparing the PDF…"));
            self->services_.writePDF(html, file, [self, file](std::exception_ptr error) {
                if (!self) return;
                if (!error) {
                    if (self->model_) self->model_->exportFinished(file);
                    return;
                }
                // A failed PDF first clears the model's progress state, then shows an alert naming
                // the file.
                if (self->model_) self->model_->exportFailed();
                self->report(error, file);
            });
        });
}

// Shared state of one folder export. It is kept alive by the shared_ptr captured in each write
// callback until the last record has been handled.
struct LorvaneAppDelegate::BatchExport {
    fs::path folder;
    std::vector<TranscriptRecord> records;
    ExportFormat format;
    // Index of the next record to write. Records are written strictly one after another.
    size_t next = 0;
    // Names are lower-cased before insertion, so "Notes" and "notes" count as the same name.
    std::set<std::string> usedNames{};  // lower-cased
    int failures = 0;
    bool savedAny = false;
};

// The records are copied into the folder callback, so the caller's vector may change while the
// panel is open.
void LorvaneAppDelegate::exportRecords(const std::vector<TranscriptRecord>& records, ExportFormat format) {
    const auto count = static_cast<int64_t>(records.size());
    const std::string message =
        text("Куда сохранить " + std::to_string(count) + " " +
                 pluralizeRU(count, "расшифровку", "расшифровки", "расшифровок"),
             "Where to save " + std::to_string(count) + (count == 1 ? " transcript" : " transcripts"));
    QPointer<LorvaneAppDelegate> self(this);
    services_.dialogs->chooseFolder(
        message, text("Сохранить сюда", "Save here"), [self, records, format](std::optional<fs::path> folder) {
            if (!self || !folder) return;
            const auto count = static_cast<int64_t>(records.size());
            if (self->model_)
                self->model_->exportStarted(self->text(
                    "Сохраняю " + std::to_string(count) + " " + pluralizeRU(count, "файл", "файла", "файлов") + "…",
                    "Saving " + std::to_string(count) + (count == 1 ? " file" : " files") + "…"));
            // The batch starts at record 0 with no names used, no failures and nothing saved.
            auto batch = std::make_shared<BatchExport>(BatchExport{*folder, records, format});
            self->exportNext(batch);
        });
}

void LorvaneAppDelegate::exportNext(const std::shared_ptr<BatchExport>& batch) {
    // Once the last record is past, finishBatch decides between the success state and an alert.
    if (batch->next >= batch->records.size()) return finishBatch(*batch);
    const TranscriptRecord& record = batch->records[batch->next++];
    const std::string base = fileNameBase(record);
    std::string name = base;
    // Duplicate names get a counter starting at 2, so three records titled "Call" become "Call",
    // "Call (2)" and "Call (3)". The comparison is made without the extension.
    for (int k = 2; batch->usedNames.contains(platform::lowercasedLocaleIndependent(name)); ++k)
        name = base + " (" + std::to_string(k) + ")";
    batch->usedNames.insert(platform::lowercasedLocaleIndependent(name));
    const fs::path file = batch->folder / withExtension(name, batch->format);
    QPointer<LorvaneAppDelegate> self(this);
    writeExport(record, batch->format, file,
                [self, batch, sourceFileName = record.transcript.sourceFileName()](std::exception_ptr error) {
                    // A failure is logged and counted but does not stop the batch; the next record
                    // follows either way.
                    if (error) {
                        ++batch->failures;
                        log("Экспорт: «" + sourceFileName + "» не сохранён — " + describe(error));
                    } else {
                        batch->savedAny = true;
                    }
                    // For non-PDF formats this callback runs inside writeExport, so the chain
                    // recurses once per record. For PDF each step waits for the previous file to
                    // finish.
                    if (self) self->exportNext(batch);
                });
}

void LorvaneAppDelegate::finishBatch(const BatchExport& batch) {
    const auto count = static_cast<int64_t>(batch.records.size());
    // Any failure, or nothing saved at all, ends in an alert. The title tells "all failed" (for
    // example 3 of 3) from "some failed" (1 of 3). With zero records, failures equals count (0 of
    // 0), so the all-failed title is shown.
    if (!batch.savedAny || batch.failures > 0) {
        if (model_) model_->exportFailed();
        const std::string failures = std::to_string(batch.failures);
        services_.dialogs->showAlert(
            batch.failures == count ? text("Не удалось сохранить ни одного файла", "Couldn’t save a single file")
                                    : text("Часть файлов сохранить не удалось", "Some files couldn’t be saved"),
            text("Не сохранено: " + failures + " из " + std::to_string(count) + ". Подробности — в журнале.",
                 "Not saved: " + failures + " of " + std::to_string(count) + ". Details are in the log."));
        return;
    }
    // Only a batch with every file saved reports the folder as finished and clears the selection.
    if (model_) {
        model_->exportFinished(batch.folder);
        model_->clearSelection();
    }
}

// The title falls back to the source file name, and only "/" is replaced in the document name. The
// caption joins a prefix, the title, the text mode's title (or "Summary" without a model) and the
// format's menu title with " · ".
void LorvaneAppDelegate::sendToTelegram(const TranscriptRecord& record, ExportFormat format) {
    std::string title = displayTitle(record);
    if (title.empty()) title = record.transcript.sourceFileName();
    const std::string name = replacingAll(withExtension(title, format), "/");
    const std::string caption =
        text("Вы отправили себе с компьютера", "You sent this from your computer") + ": " + title + " · " +
        (model_ ? lorvane::title(model_->textMode(), services_.localizer.language()) : text("Конспект", "Summary")) +
        " · " + menuTitle(format, services_.localizer.language());

    fs::path folder;
    try {
        // Each send writes into its own newly made private folder with the "send-" prefix.
        folder = platform::makeUniquePrivateFolder(services_.privateTemporary(), "send-");
    } catch (...) {
        // If no folder can be made, the report shows the path the file would have had under the
        // platform's private temporary folder.
        return report(std::current_exception(), platform::folders::privateTemporary() / name);
    }
    const fs::path file = folder / name;
    // Removal errors are ignored. Every ending path below removes the folder: a lost delegate, a
    // failed write, or a finished send.
    const auto removeFolder = [folder] {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    };
    QPointer<LorvaneAppDelegate> self(this);
    writeExport(record, format, file, [self, file, caption, removeFolder](std::exception_ptr error) {
        // The temporary folder is removed even when the delegate no longer exists.
        if (!self) return removeFolder();
        if (error) {
            self->report(error, file);
            return removeFolder();
        }
        self->services_.sendDocumentToOwner(file, caption,
                                            [self, file, removeFolder](std::optional<TelegramError> failure) {
                                                // The TelegramError is wrapped as an exception so
                                                // that report can describe it the same way as any
                                                // other error.
                                                if (self && failure)
                                                    self->report(std::make_exception_ptr(*failure), file);
                                                removeFolder();
                                            });
    });
}

}  // namespace lorvane
