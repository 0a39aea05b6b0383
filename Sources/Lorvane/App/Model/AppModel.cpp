/*
 * Holds the window's state as a Qt object: each setter stores a value and emits its changed
 * signal, and the refresh methods pull from the queue, the post-processing queue, the Telegram bot
 * and the updater through AppModelServices. Library reads run on the shared task pool and come
 * back on the GUI thread. They are numbered so that they are applied in the order they were asked
 * for, and ReadsInFlight lets the destructor wait for reads that are still running. Search,
 * selection, copying and export work over records_ and the rows that visibleRows builds from it,
 * and exports are handed to callbacks that the window sets.
 */
#include "Lorvane/App/Model/AppModel.h"

#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/App/Model/RecordDisplayTexts.h"
#include "Lorvane/App/Model/SummaryPresentation.h"
#include "LorvaneCore/Library/TranscriptStore.h"
#include "LorvaneCore/ModelIntegrity/ModelFetchProgress.h"
#include "LorvaneCore/PostProcessing/PostProcessingQueue.h"
#include "LorvaneCore/Queue/ProcessingQueue.h"
#include "LorvaneCore/Settings/Settings.h"
#include "LorvaneCore/Summary/SummaryRenderer.h"
#include "LorvaneCore/Telegram/TelegramBot.h"
#include "LorvaneCore/Text/UnicodeText.h"
#include "LorvaneCore/Update/UpdateCoordinator.h"
#include "Platform/Concurrency/TaskPool.h"
#include "Platform/Defaults/UserDefaults.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace lorvane {

namespace {

// How long a saved-export status stays before it clears itself, unless a newer status has replaced
// it by then.
constexpr std::chrono::seconds savedStatusLifetime{6};

// A missing or unrecognised stored value falls back to Markdown.
ExportFormat storedExportFormat(const Settings& settings) {
    const auto raw = settings.defaults().string("lastExportFormat");
    if (!raw) return ExportFormat::markdown;
    return exportFormatFromRawValue(*raw).value_or(ExportFormat::markdown);
}

bool hasSummary(const Transcript& transcript) {
    return transcript.structuredSummary().has_value() || transcript.summary().has_value();
}

// Looks at the running job and at every queued one; a summary job for another record, or a
// non-summary job for this record, does not count.
bool hasSummaryJob(const PostProcessingQueue& queue, const platform::UUID& recordID) {
    const auto isSummaryFor = [&](const PostProcessingJob& job) {
        return job.recordID == recordID && job.kind.isSummary();
    };
    if (queue.current() && isSummaryFor(*queue.current())) return true;
    return std::any_of(queue.jobs().begin(), queue.jobs().end(), isSummaryFor);
}

// The settings item shows every row, as All does; In progress hides failed rows, while Files and
// Telegram filter by where the record came from.
bool showsQueueRow(SidebarItem item, const QueueRow& row) {
    switch (item) {
        case SidebarItem::all:
        case SidebarItem::settings: return true;
        case SidebarItem::inProgress: return row.kind != QueueRow::Kind::failed;
        case SidebarItem::files: return row.origin == RecordOrigin::local;
        case SidebarItem::telegram: return row.origin == RecordOrigin::telegram;
    }
    return false;
}

// Finished records never show under In progress, which holds only queue rows.
bool showsRecord(SidebarItem item, const TranscriptRecord& record) {
    switch (item) {
        case SidebarItem::all:
        case SidebarItem::settings: return true;
        case SidebarItem::inProgress: return false;
        case SidebarItem::files: return record.origin == RecordOrigin::local;
        case SidebarItem::telegram: return record.origin == RecordOrigin::telegram;
    }
    return false;
}

// Maps a queue item to a row, or to none for done and cancelled items, which are left to the
// library list. A running item carries its stage title and whether that stage leaves the machine;
// speaker identification shows the model-download text while models are being fetched.
std::optional<QueueRow> queueRow(const QueueItem& item, InterfaceLanguage language) {
    QueueRow row;
    row.id = item.id;
    row.fileName = item.fileName();
    row.origin = item.origin.recordOrigin();
    switch (item.state.kind) {
        case QueueItemState::Kind::running:
            row.kind = QueueRow::Kind::running;
            row.stage = title(item.state.stage, language);
            row.fraction = item.state.fraction;
            row.leavesTheMachine = leavesTheMachine(item.state.stage);
            return row;
        case QueueItemState::Kind::addingSpeakers:
            row.kind = QueueRow::Kind::running;
            row.stage = item.state.models ? modelFetchText(*item.state.models, language)
                                          : localizedText("Разделяю говорящих", "Identifying speakers", language);
            row.fraction = item.state.fraction;
            return row;
        case QueueItemState::Kind::failed:
            row.kind = QueueRow::Kind::failed;
            row.message = item.state.message;
            return row;
        case QueueItemState::Kind::waiting: row.kind = QueueRow::Kind::waiting; return row;
        case QueueItemState::Kind::done:
        case QueueItemState::Kind::cancelled: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// Binds each service to the program's shared singletons; one-shot timers are precise timers owned
// by the application object, so they fire on its thread.
AppModelServices AppModelServices::standard() {
    return {
        .settings = Settings::shared(),
        .store = TranscriptStore::shared(),
        .postProcessing = PostProcessingQueue::shared(),
        .telegramState = [] { return TelegramBot::shared().state(); },
        .telegramPending =
            [] {
                std::vector<TelegramRequest> requests;
                for (const auto& chat : TelegramBot::shared().pendingChats()) requests.push_back({chat.id, chat.name});
                return requests;
            },
        .availableUpdate = [] { return UpdateCoordinator::shared().available(); },
        .isInstallingUpdate = [] { return UpdateCoordinator::shared().isInstalling(); },
        .installUpdate =
            [](const UpdateManifest& manifest, std::function<void(bool)> completion) {
                UpdateCoordinator::shared().install(manifest, std::move(completion));
            },
        .localizer = Localizer::shared(),
        .now = [] { return std::chrono::system_clock::now(); },
        .startOneShotTimer =
            [](std::chrono::milliseconds delay, std::function<void()> fire) {
                QTimer::singleShot(delay, Qt::PreciseTimer, QCoreApplication::instance(), std::move(fire));
            },
        .requestQuit = [] { QCoreApplication::quit(); },
    };
}

// Counts library reads handed to the task pool, so that the model's destructor can wait until none
// of them is still running.
class AppModel::ReadsInFlight {
public:
    // Counts one read from now until the ticket is released: when the read
    // has ended, or when the pool drops it unrun.
    static std::shared_ptr<void> ticket(const std::shared_ptr<ReadsInFlight>& reads) {
        {
            std::lock_guard lock(reads->mutex_);
            ++reads->running_;
        }
        // The ticket is a null shared_ptr whose deleter ends the count, so dropping its last copy
        // decrements the count once, whether the read ran or the pool discarded the task.
        return std::shared_ptr<void>(nullptr, [reads](void*) { reads->ended(); });
    }
    void waitForNone() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return running_ == 0; });
    }

private:
    void ended() {
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        // Notified after the lock is released; waitForNone rechecks the count under the lock, so a
        // wake-up is never lost.
        idle_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable idle_;
    int running_ = 0;
};

// Lowercased search texts for one record, each computed on first use and kept until the records
// change.
struct AppModel::SearchTexts {
    std::optional<std::string> title;
    std::optional<std::string> fileName;
    std::optional<std::string> plainText;
};

AppModel::AppModel(std::shared_ptr<ProcessingQueue> queue, AppModelServices services, QObject* parent)
    : QObject(parent),
      queue_(std::move(queue)),
      services_(std::move(services)),
      reads_(std::make_shared<ReadsInFlight>()),
      lastExportFormat_(storedExportFormat(services_.settings)) {}

// Blocks until every read posted to the pool has released its ticket, so that no background read
// is still running when the model goes away.
AppModel::~AppModel() { reads_->waitForNone(); }

// Stores and signals only on a change, so setting the same value twice emits once; setters such as
// setOpenRecord and setRecords bypass this and always emit.
template <typename Value>
void AppModel::assign(Value& stored, Value value, void (AppModel::*changed)()) {
    if (stored == value) return;
    stored = std::move(value);
    emit(this->*changed)();
}

// --- Stored state ---

void AppModel::setSidebarItem(SidebarItem item) { assign(sidebarItem_, item, &AppModel::sidebarItemChanged); }
void AppModel::setSettingsTab(SettingsTab tab) { assign(settingsTab_, tab, &AppModel::settingsTabChanged); }
void AppModel::setSearch(std::string search) { assign(search_, std::move(search), &AppModel::searchChanged); }

void AppModel::setOpenRecord(std::optional<TranscriptRecord> record) {
    openRecord_ = std::move(record);
    emit openRecordChanged();
}

void AppModel::setTextMode(TextMode mode) { assign(textMode_, mode, &AppModel::textModeChanged); }
void AppModel::setScrollTarget(std::optional<int64_t> target) {
    assign(scrollTarget_, target, &AppModel::scrollTargetChanged);
}
void AppModel::setDropTargeted(bool targeted) { assign(isDropTargeted_, targeted, &AppModel::isDropTargetedChanged); }
void AppModel::setPendingUpdate(std::optional<PendingUpdate> update) {
    assign(pendingUpdate_, std::move(update), &AppModel::pendingUpdateChanged);
}
void AppModel::setInstallingUpdate(bool installing) {
    assign(isInstallingUpdate_, installing, &AppModel::isInstallingUpdateChanged);
}
void AppModel::setHasLoaded(bool loaded) { assign(hasLoaded_, loaded, &AppModel::hasLoadedChanged); }

// Every cached search text is dropped, because searchTexts_ is indexed in step with records_.
void AppModel::setRecords(std::vector<TranscriptRecord> records) {
    records_ = std::move(records);
    searchTexts_.clear();
    emit recordsChanged();
}

void AppModel::setQueueRows(std::vector<QueueRow> rows) {
    assign(queueRows_, std::move(rows), &AppModel::queueRowsChanged);
}
void AppModel::setTelegramPending(std::vector<TelegramRequest> pending) {
    assign(telegramPending_, std::move(pending), &AppModel::telegramPendingChanged);
}
void AppModel::setTelegramState(TelegramBotState state) {
    assign(telegramState_, std::move(state), &AppModel::telegramStateChanged);
}

void AppModel::setOnPickFiles(std::function<void()> action) {
    onPickFiles_ = std::move(action);
    emit onPickFilesChanged();
}
void AppModel::setOnExport(RecordAction action) {
    onExport_ = std::move(action);
    emit onExportChanged();
}
void AppModel::setOnExportMany(RecordsAction action) {
    onExportMany_ = std::move(action);
    emit onExportManyChanged();
}
void AppModel::setOnSendToTelegram(RecordAction action) {
    onSendToTelegram_ = std::move(action);
    emit onSendToTelegramChanged();
}

void AppModel::setBuildingSummaries(std::set<platform::UUID> marks) {
    assign(buildingSummaries_, std::move(marks), &AppModel::buildingSummariesChanged);
}

// The format is written to the defaults before the model value changes, so storedExportFormat
// restores it at the next launch.
void AppModel::setLastExportFormat(ExportFormat format) {
    services_.settings.defaults().set("lastExportFormat", std::string(rawValue(format)));
    assign(lastExportFormat_, format, &AppModel::lastExportFormatChanged);
}

void AppModel::setChoosingScope(bool choosing) {
    assign(isChoosingScope_, choosing, &AppModel::isChoosingScopeChanged);
}
void AppModel::setDraftScope(ExportScope scope) { assign(draftScope_, scope, &AppModel::draftScopeChanged); }
void AppModel::setSelection(std::set<platform::UUID> selection) {
    assign(selection_, std::move(selection), &AppModel::selectionChanged);
}
void AppModel::setExportStatus(std::optional<ExportStatus> status) {
    assign(exportStatus_, std::move(status), &AppModel::exportStatusChanged);
}

// --- Refreshes ---

void AppModel::refreshUpdate() {
    // Release notes are trimmed; absent or blank notes become the localized "is available." text,
    // which is shown after the version.
    setInstallingUpdate(services_.isInstallingUpdate());
    const std::optional<UpdateManifest> offer = services_.availableUpdate();
    if (!offer) {
        setPendingUpdate(std::nullopt);
        return;
    }
    std::string summary = offer->notes ? trimmedWhitespaceAndNewlines(*offer->notes) : std::string();
    if (summary.empty()) summary = localizedText("уже доступна.", "is available.", services_.localizer.language());
    setPendingUpdate(PendingUpdate{offer->version, std::move(summary)});
}

// Each read takes the next number in the order asked. The task runs the injected readLibrary when
// one is set and the store's all() otherwise, then posts its result back to the GUI thread, where
// the QPointer drops it if the model is gone.
void AppModel::reloadLibrary(std::function<void()> then) {
    TranscriptStore& store = services_.store;
    QPointer<AppModel> model(this);
    const uint64_t number = ++readsAsked_;
    // post returns false when the pool refuses the task; that read is then ended at once with no
    // records, which keeps the numbering continuous so later reads are not held up.
    const bool posted =
        platform::TaskPool::shared().post([&store, read = services_.readLibrary, ticket = ReadsInFlight::ticket(reads_),
                                           model, number, then = std::move(then)](std::stop_token) mutable {
            std::vector<TranscriptRecord> records;
            try {
                records = read ? read() : store.all();
            } catch (...) {
                // A library that cannot be read shows as empty; the store has logged why.
                records.clear();
            }
            // Released before posting back, so the destructor's wait ends once the reading itself
            // is done, without waiting on the event loop.
            ticket.reset();
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [model, number, records = std::move(records), then = std::move(then)]() mutable {
                    if (model) model->readEnded(number, {std::move(records), std::move(then)});
                },
                Qt::QueuedConnection);
        });
    // A refused read assigns nothing and runs nothing, and holds up no later one.
    if (!posted) readEnded(number, {});
}

void AppModel::readEnded(uint64_t number, EndedRead read) {
    // Reads end in any order, and one that ended late read the library earlier
    // than those asked for after it: each waits for the reads before it.
    endedEarly_.emplace(number, std::move(read));
    // Example: reads 1, 2 and 3 are asked for; 3 ends first and waits in endedEarly_, then 2 waits
    // too; when 1 ends, the loop applies 1, 2 and 3 in that order, so the records of the newest
    // read are the ones that remain.
    while (!endedEarly_.empty() && endedEarly_.begin()->first == readsAssigned_ + 1) {
        EndedRead next = std::move(endedEarly_.begin()->second);
        endedEarly_.erase(endedEarly_.begin());
        ++readsAssigned_;
        // A refused read carries neither records nor a continuation; it only advances
        // readsAssigned_.
        if (next.records) setRecords(std::move(*next.records));
        if (next.then) next.then();
    }
}

void AppModel::refreshAfterPostProcessing() {
    // After the reload, summary marks are settled against the new records, and the open record is
    // replaced by its fresh copy if it is still in the library.
    reloadLibrary([this] {
        settleSummaryMarks();
        if (!openRecord_) return;
        const auto fresh = std::find_if(records_.begin(), records_.end(),
                                        [&](const TranscriptRecord& record) { return record.id == openRecord_->id; });
        if (fresh != records_.end()) setOpenRecord(*fresh);
    });
}

void AppModel::settleSummaryMarks() {
    std::set<platform::UUID> kept;
    for (const platform::UUID& id : buildingSummaries_) {
        const auto record = std::find_if(records_.begin(), records_.end(),
                                         [&](const TranscriptRecord& candidate) { return candidate.id == id; });
        // A record that is gone from the library, or that already holds a summary, loses its mark.
        if (record == records_.end() || hasSummary(record->transcript)) continue;
        // A job that ended without a summary (it failed or was cancelled)
        // leaves no job behind: the summary can be asked for again.
        if (!hasSummaryJob(services_.postProcessing, id)) continue;
        kept.insert(id);
    }
    setBuildingSummaries(std::move(kept));
}

void AppModel::refreshQueue() {
    const InterfaceLanguage language = services_.localizer.language();
    std::vector<QueueRow> rows;
    for (const QueueItem& item : queue_->items())
        if (auto row = queueRow(item, language)) rows.push_back(std::move(*row));
    setQueueRows(std::move(rows));
}

void AppModel::refreshTelegram() {
    setTelegramState(services_.telegramState());
    setTelegramPending(services_.telegramPending());
}

// --- The library list ---

bool AppModel::matchesQuery(size_t recordIndex, const std::string& query) const {
    // The cache is sized lazily because setRecords empties it; it is filled from a const method,
    // so it has to be a mutable member.
    if (searchTexts_.size() != records_.size()) searchTexts_.resize(records_.size());
    auto& texts = searchTexts_[recordIndex];
    if (!texts) texts = std::make_unique<SearchTexts>();
    const TranscriptRecord& record = records_[recordIndex];
    // Each text is lowercased once and reused by later searches. The query arrives already
    // lowercased, and a later source is computed only when the earlier ones miss.
    const auto contains = [&](std::optional<std::string>& lowered, const auto& make) {
        if (!lowered) lowered = lowercasedLocaleIndependent(make());
        return lowered->find(query) != std::string::npos;
    };
    return contains(texts->title, [&] { return displayTitle(record); }) ||
           contains(texts->fileName, [&] { return record.transcript.sourceFileName(); }) ||
           contains(texts->plainText, [&] { return record.transcript.plainText(); });
}

std::vector<LibraryRow> AppModel::visibleRows() const {
    // With a non-empty query, queue rows are hidden and only matching finished records show; an
    // empty query shows queue rows first, then records, both filtered by the sidebar item.
    const std::string query = lowercasedLocaleIndependent(trimmedWhitespaceAndNewlines(search_));
    std::vector<LibraryRow> rows;
    rows.reserve(queueRows_.size() + records_.size());
    if (query.empty())
        for (const QueueRow& row : queueRows_)
            if (showsQueueRow(sidebarItem_, row)) rows.push_back(LibraryRow::working(row));
    for (size_t index = 0; index < records_.size(); ++index) {
        const TranscriptRecord& record = records_[index];
        if (!showsRecord(sidebarItem_, record)) continue;
        if (!query.empty() && !matchesQuery(index, query)) continue;
        rows.push_back(LibraryRow::ready(record));
    }
    return rows;
}

std::string AppModel::listTitle() const {
    const InterfaceLanguage language = services_.localizer.language();
    switch (sidebarItem_) {
        case SidebarItem::all: return localizedText("Все записи", "All recordings", language);
        case SidebarItem::inProgress: return localizedText("В работе", "In progress", language);
        case SidebarItem::files: return localizedText("Файлы", "Files", language);
        case SidebarItem::telegram: return "Telegram";
        case SidebarItem::settings: return localizedText("Настройки", "Settings", language);
    }
    return {};
}

// Waiting and running rows count; failed ones do not.
int64_t AppModel::workingCount() const {
    return std::count_if(queueRows_.begin(), queueRows_.end(),
                         [](const QueueRow& row) { return row.kind != QueueRow::Kind::failed; });
}

std::string AppModel::dateText(const TranscriptRecord& record) const {
    return lorvane::dateText(record, services_.localizer.language(), services_.now());
}

// --- Selection, opening and copying ---

void AppModel::toggleSelection(const TranscriptRecord& record) {
    // Toggling a selected record deselects it and leaves the anchor in place; selecting a record
    // moves the anchor to it.
    if (selection_.erase(record.id) > 0) {
        emit selectionChanged();
        return;
    }
    selection_.insert(record.id);
    emit selectionChanged();
    selectionAnchor_ = record.id;
    emit selectionAnchorChanged();
}

// Adds to the selection every visible finished record between the anchor and the clicked one, both
// ends included, in either direction, and leaves the anchor where it is. When there is no anchor,
// or it or the clicked record is not visible, the clicked record is toggled instead.
void AppModel::extendSelection(const TranscriptRecord& record) {
    std::vector<const TranscriptRecord*> shown;
    for (const LibraryRow& row : visibleRows())
        if (row.kind == LibraryRow::Kind::ready) shown.push_back(row.record);
    const auto position = [&](const platform::UUID& id) {
        return std::find_if(shown.begin(), shown.end(), [&](const TranscriptRecord* entry) { return entry->id == id; });
    };
    const auto anchor = selectionAnchor_ ? position(*selectionAnchor_) : shown.end();
    const auto clicked = position(record.id);
    if (anchor == shown.end() || clicked == shown.end()) {
        toggleSelection(record);
        return;
    }
    const auto [first, last] = std::minmax(anchor, clicked);
    for (auto entry = first; entry <= last; ++entry) {
        selection_.insert((*entry)->id);
        emit selectionChanged();
    }
}

void AppModel::clearSelection() {
    selection_.clear();
    emit selectionChanged();
    selectionAnchor_.reset();
    emit selectionAnchorChanged();
}

// Keeps library order rather than selection order, and skips selected ids that are no longer among
// the records.
std::vector<TranscriptRecord> AppModel::selectedRecords() const {
    std::vector<TranscriptRecord> selected;
    for (const TranscriptRecord& record : records_)
        if (selection_.count(record.id)) selected.push_back(record);
    return selected;
}

// Opens on the fullest text present: the summary first, then the readable text, and the verbatim
// segments otherwise.
void AppModel::open(const TranscriptRecord& record) {
    setOpenRecord(record);
    const Transcript& transcript = record.transcript;
    if (hasSummary(transcript))
        setTextMode(TextMode::summary);
    else if (transcript.readable())
        setTextMode(TextMode::readable);
    else
        setTextMode(TextMode::verbatim);
}

void AppModel::closeRecord() {
    setOpenRecord(std::nullopt);
    setScrollTarget(std::nullopt);
}

// Picks the last segment that starts no later than half a second after the time. For example, with
// starts 0, 10 and 20 and seconds 9.6, the target is segment 1, because 10 ≤ 10.1; before the
// first start the target stays 0.
void AppModel::reveal(double seconds) {
    if (!openRecord_) return;
    const std::vector<TranscriptSegment> segments = openRecord_->transcript.segments();
    int64_t target = 0;
    for (size_t index = segments.size(); index-- > 0;)
        if (segments[index].startSeconds() <= seconds + 0.5) {
            target = static_cast<int64_t>(index);
            break;
        }
    setTextMode(TextMode::verbatim);
    // After the pane switch has been applied.
    QMetaObject::invokeMethod(
        this,
        [model = QPointer<AppModel>(this), target] {
            // Queued, so the scroll target is set on a later event-loop turn than the mode switch;
            // the QPointer skips it if the model was destroyed in between.
            if (model) model->setScrollTarget(target);
        },
        Qt::QueuedConnection);
}

// Summary mode falls back to plain text when no presentation can be made, and readable mode does
// the same when there is no readable text; verbatim mode joins each segment's recognised text with
// blank lines.
std::string AppModel::currentText(const TranscriptRecord& record) const {
    const Transcript& transcript = record.transcript;
    switch (textMode_) {
        case TextMode::summary:
            if (const auto presentation = SummaryPresentation::make(record, services_.localizer.language()))
                return presentation->plainText();
            return transcript.plainText();
        case TextMode::readable: return transcript.readable() ? transcript.readable()->text : transcript.plainText();
        case TextMode::verbatim: {
            // The words as recognised, without glossary replacements or polishing.
            const std::vector<TranscriptSegment> segments = transcript.segments();
            std::string text;
            for (size_t index = 0; index < segments.size(); ++index) {
                if (index > 0) text += "\n\n";
                text += segments[index].recognizedText();
            }
            return text;
        }
    }
    return {};
}

void AppModel::copyToClipboard(const std::string& text) const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(text));
}

void AppModel::copyCurrentText() {
    if (!openRecord_) return;
    copyToClipboard(currentText(*openRecord_));
}

// A non-empty structured summary is rendered as Markdown with InterfaceLanguage::russian, whatever
// the interface language; otherwise the current text is copied as it stands.
void AppModel::copyAsMarkdown() {
    if (!openRecord_) return;
    const auto& summary = openRecord_->transcript.structuredSummary();
    if (summary && !summary->isEmpty()) {
        copyToClipboard(SummaryRenderer::markdown(*summary, true, InterfaceLanguage::russian));
        return;
    }
    copyCurrentText();
}

// --- Export status and hand-offs ---

void AppModel::advanceExportStatusToken() {
    // Every status change bumps the token, which lets a pending clear timer tell that its status
    // has been replaced.
    ++exportStatusToken_;
    emit exportStatusTokenChanged();
}

void AppModel::exportStarted(std::string text) {
    advanceExportStatusToken();
    setExportStatus(ExportStatus::working(std::move(text)));
}

void AppModel::exportFinished(std::filesystem::path file) {
    advanceExportStatusToken();
    // The token is read after the bump; the timer clears the saved status after six seconds only
    // if no later export has started, finished or failed in the meantime.
    const int64_t token = exportStatusToken_;
    setExportStatus(ExportStatus::saved(std::move(file)));
    services_.startOneShotTimer(savedStatusLifetime, [model = QPointer<AppModel>(this), token] {
        if (model && model->exportStatusToken_ == token) model->setExportStatus(std::nullopt);
    });
}

void AppModel::exportFailed() {
    advanceExportStatusToken();
    setExportStatus(std::nullopt);
}

void AppModel::revealExported() {
    // Only a saved status can be revealed; showFile is optional, and the status clears either way.
    if (!exportStatus_ || exportStatus_->kind != ExportStatus::Kind::saved) return;
    if (services_.showFile) services_.showFile(exportStatus_->file);
    setExportStatus(std::nullopt);
}

void AppModel::exportOpenRecord(ExportFormat format) {
    if (!openRecord_) return;
    // The format is remembered even when no export callback is set.
    setLastExportFormat(format);
    if (onExport_) onExport_(*openRecord_, format);
}

void AppModel::exportSelected() {
    const std::vector<TranscriptRecord> selected = selectedRecords();
    if (selected.empty()) return;
    if (onExportMany_) onExportMany_(selected, lastExportFormat_);
}

void AppModel::sendToTelegram(ExportFormat format) {
    if (openRecord_ && onSendToTelegram_) onSendToTelegram_(*openRecord_, format);
}

void AppModel::chooseScope() {
    setDraftScope(services_.settings.exportScope());
    setChoosingScope(true);
}

void AppModel::confirmScope() {
    // Stores the chosen scope in the settings, closes the chooser, then exports the open record in
    // the last used format.
    services_.settings.setExportScope(draftScope_);
    setChoosingScope(false);
    exportOpenRecord(lastExportFormat_);
}

void AppModel::buildSummary(const TranscriptRecord& record, std::optional<std::string> templateID) {
    // A record that is already marked is ignored, so repeated requests queue one job. The mark is
    // set before the job is queued and cleared later by settleSummaryMarks; the template defaults
    // to the settings' default, and the backend is always the default LLM backend.
    if (buildingSummaries_.count(record.id)) return;
    buildingSummaries_.insert(record.id);
    emit buildingSummariesChanged();
    Settings& settings = services_.settings;
    services_.postProcessing.enqueue(
        PostProcessingJob(record.id, PostProcessingKind::summary(templateID.value_or(settings.defaultTemplateID())),
                          settings.defaultLLMBackend()));
}

void AppModel::installUpdate() {
    const std::optional<UpdateManifest> offer = services_.availableUpdate();
    // Without an offer nothing happens; the completion quits through requestQuit only when it
    // reports true.
    if (!offer) return;
    // The coordinator reports a failure itself (through refreshUpdate); true
    // means the swap waits for this process to end.
    services_.installUpdate(*offer, [quit = services_.requestQuit](bool quitNow) {
        if (quitNow && quit) quit();
    });
}

}  // namespace lorvane
