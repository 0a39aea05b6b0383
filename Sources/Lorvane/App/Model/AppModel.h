#pragma once

#include "Lorvane/App/Model/AppModelTypes.h"
#include "LorvaneCore/Export/ExportFormat.h"
#include "LorvaneCore/Export/ExportScope.h"
#include "LorvaneCore/Library/TranscriptRecord.h"
#include "LorvaneCore/Telegram/TelegramBotState.h"
#include "LorvaneCore/Update/UpdateManifest.h"
#include "Platform/Date.h"
#include "Platform/UUID.h"

#include <QObject>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lorvane {

class Localizer;
class PostProcessingQueue;
class ProcessingQueue;
class Settings;
class TranscriptStore;

// What the application model works with. standard() wires the program's
// shared instances; tests build their own.
struct AppModelServices {
    Settings& settings;
    TranscriptStore& store;
    PostProcessingQueue& postProcessing;
    // The Telegram bot's state and the chats waiting for the owner's approval.
    std::function<TelegramBotState()> telegramState = {};
    std::function<std::vector<TelegramRequest>()> telegramPending = {};
    // The update coordinator: its offer, whether it installs, and the
    // installation, whose completion gets true when the program must quit now.
    std::function<std::optional<UpdateManifest>()> availableUpdate = {};
    std::function<bool()> isInstallingUpdate = {};
    std::function<void(const UpdateManifest&, std::function<void(bool quitNow)>)> installUpdate = {};
    Localizer& localizer;
    std::function<platform::Date()> now = {};
    // Calls `fire` once, on the GUI thread, after `delay` on a steady clock.
    std::function<void(std::chrono::milliseconds delay, std::function<void()> fire)> startOneShotTimer = {};
    // Shows a file selected in the desktop's file manager; the shell wires the desktop's own.
    std::function<void(const std::filesystem::path&)> showFile = {};
    // Asks the application to quit, as the desktop's own quit request does.
    std::function<void()> requestQuit = {};
    // Reads the library for reloadLibrary(), on the task pool; the store's
    // all() when not given.
    std::function<std::vector<TranscriptRecord>()> readLibrary = {};

    static AppModelServices standard();
};

// The state of the main window that every screen reads and writes: the chosen
// sidebar item and settings tab, the search, mirrors of the library, the queue,
// the bot and the update offer, the open record and its pane, the selection,
// the export status and the hand-offs to the application's flows. It draws
// nothing. Each stored property has its change signal; a setter emits only
// when the value changes, except for the records, the open record and the
// actions, which emit on every assignment. Lives on the GUI thread.
class AppModel : public QObject {
    Q_OBJECT

public:
    using RecordAction = std::function<void(const TranscriptRecord&, ExportFormat)>;
    using RecordsAction = std::function<void(const std::vector<TranscriptRecord>&, ExportFormat)>;

    AppModel(std::shared_ptr<ProcessingQueue> queue, AppModelServices services, QObject* parent = nullptr);
    // Waits for the library reads it started, which use the store.
    ~AppModel() override;

    // The services the model was made with, which the screens share.
    const AppModelServices& services() const { return services_; }

    // --- Stored state ---

    SidebarItem sidebarItem() const { return sidebarItem_; }
    void setSidebarItem(SidebarItem item);
    SettingsTab settingsTab() const { return settingsTab_; }
    void setSettingsTab(SettingsTab tab);
    const std::string& search() const { return search_; }
    void setSearch(std::string search);
    const std::optional<TranscriptRecord>& openRecord() const { return openRecord_; }
    void setOpenRecord(std::optional<TranscriptRecord> record);
    TextMode textMode() const { return textMode_; }
    void setTextMode(TextMode mode);
    // An index into the open record's segments that the verbatim pane scrolls to.
    std::optional<int64_t> scrollTarget() const { return scrollTarget_; }
    void setScrollTarget(std::optional<int64_t> target);
    bool isDropTargeted() const { return isDropTargeted_; }
    void setDropTargeted(bool targeted);
    const std::optional<PendingUpdate>& pendingUpdate() const { return pendingUpdate_; }
    void setPendingUpdate(std::optional<PendingUpdate> update);
    bool isInstallingUpdate() const { return isInstallingUpdate_; }
    void setInstallingUpdate(bool installing);
    bool hasLoaded() const { return hasLoaded_; }
    void setHasLoaded(bool loaded);
    // Every library record, newest first.
    const std::vector<TranscriptRecord>& records() const { return records_; }
    void setRecords(std::vector<TranscriptRecord> records);
    const std::vector<QueueRow>& queueRows() const { return queueRows_; }
    void setQueueRows(std::vector<QueueRow> rows);
    const std::vector<TelegramRequest>& telegramPending() const { return telegramPending_; }
    void setTelegramPending(std::vector<TelegramRequest> pending);
    const TelegramBotState& telegramState() const { return telegramState_; }
    void setTelegramState(TelegramBotState state);
    // The application's processing queue: screens add files and act on rows through it.
    const std::shared_ptr<ProcessingQueue>& queue() const { return queue_; }

    // The delegate's actions; an absent one does nothing.
    const std::function<void()>& onPickFiles() const { return onPickFiles_; }
    void setOnPickFiles(std::function<void()> action);
    const RecordAction& onExport() const { return onExport_; }
    void setOnExport(RecordAction action);
    const RecordsAction& onExportMany() const { return onExportMany_; }
    void setOnExportMany(RecordsAction action);
    const RecordAction& onSendToTelegram() const { return onSendToTelegram_; }
    void setOnSendToTelegram(RecordAction action);

    // Records whose summary was asked for here and has not arrived yet.
    const std::set<platform::UUID>& buildingSummaries() const { return buildingSummaries_; }
    void setBuildingSummaries(std::set<platform::UUID> marks);
    // The format of the export shortcuts; every assignment also stores it under
    // "lastExportFormat" in the settings' defaults.
    ExportFormat lastExportFormat() const { return lastExportFormat_; }
    void setLastExportFormat(ExportFormat format);
    bool isChoosingScope() const { return isChoosingScope_; }
    void setChoosingScope(bool choosing);
    ExportScope draftScope() const { return draftScope_; }
    void setDraftScope(ExportScope scope);
    const std::set<platform::UUID>& selection() const { return selection_; }
    void setSelection(std::set<platform::UUID> selection);
    const std::optional<ExportStatus>& exportStatus() const { return exportStatus_; }
    void setExportStatus(std::optional<ExportStatus> status);

    // --- Refreshes of the mirrors ---

    // Follows the update coordinator: whether it installs, and its offer.
    void refreshUpdate();
    // Reads the library on the task pool and assigns it (an empty list when the
    // read fails); `then` runs on the GUI thread after the assignment. Reads
    // are assigned, and their `then`s run, in the order they were asked for,
    // whatever order they end in: a read that ends late never replaces the
    // list of one asked for after it.
    void reloadLibrary(std::function<void()> then = {});
    // Reloads, then drops the summary marks that are settled (the record has a
    // summary, has gone, or has no summary job waiting or running) and replaces
    // the open record with its fresh copy. Returns at once.
    void refreshAfterPostProcessing();
    // Rebuilds the queue rows from the queue (stage titles in today's language).
    void refreshQueue();
    void refreshTelegram();

    // --- The library list ---

    // The queue rows (only while the search is empty), then the records, both
    // filtered by the sidebar item, the records also by the search.
    std::vector<LibraryRow> visibleRows() const;
    std::string listTitle() const;
    // Queue rows that wait or run.
    int64_t workingCount() const;
    // The record's date line in today's language, by the model's clock.
    std::string dateText(const TranscriptRecord& record) const;

    // --- Selection, opening and copying ---

    void toggleSelection(const TranscriptRecord& record);
    // Selects the visible records from the anchor to this one; without a
    // visible anchor it toggles the record instead.
    void extendSelection(const TranscriptRecord& record);
    void clearSelection();
    // The selected records in library order.
    std::vector<TranscriptRecord> selectedRecords() const;
    void open(const TranscriptRecord& record);
    void closeRecord();
    // Shows the segment at this time of the recording in the verbatim pane: the
    // pane switches at once, the scroll target is set on a later turn of the
    // event loop.
    void reveal(double seconds);
    void copyCurrentText();
    void copyAsMarkdown();

    // --- Export status and hand-offs ---

    void exportStarted(std::string text);
    // Shows the written file; the status clears itself after six seconds unless
    // a newer one replaced it.
    void exportFinished(std::filesystem::path file);
    void exportFailed();
    void revealExported();
    void exportOpenRecord(ExportFormat format);
    void exportSelected();
    void sendToTelegram(ExportFormat format);
    void chooseScope();
    void confirmScope();
    void buildSummary(const TranscriptRecord& record, std::optional<std::string> templateID = std::nullopt);
    void installUpdate();

signals:
    void sidebarItemChanged();
    void settingsTabChanged();
    void searchChanged();
    void openRecordChanged();
    void textModeChanged();
    void scrollTargetChanged();
    void isDropTargetedChanged();
    void pendingUpdateChanged();
    void isInstallingUpdateChanged();
    void hasLoadedChanged();
    void recordsChanged();
    void queueRowsChanged();
    void telegramPendingChanged();
    void telegramStateChanged();
    void onPickFilesChanged();
    void onExportChanged();
    void onExportManyChanged();
    void onSendToTelegramChanged();
    void buildingSummariesChanged();
    void lastExportFormatChanged();
    void isChoosingScopeChanged();
    void draftScopeChanged();
    void selectionChanged();
    void selectionAnchorChanged();
    void exportStatusChanged();
    void exportStatusTokenChanged();

private:
    // The lower-cased texts the search compares, made when first needed.
    struct SearchTexts;
    // The library reads still running on the task pool.
    class ReadsInFlight;
    // A read's list (none when the pool refused the read) and its `then`,
    // waiting for the reads asked for before it.
    struct EndedRead {
        std::optional<std::vector<TranscriptRecord>> records;
        std::function<void()> then;
    };

    template <typename Value>
    void assign(Value& stored, Value value, void (AppModel::*changed)());
    void advanceExportStatusToken();
    bool matchesQuery(size_t recordIndex, const std::string& query) const;
    void settleSummaryMarks();
    void readEnded(uint64_t number, EndedRead read);
    std::string currentText(const TranscriptRecord& record) const;
    void copyToClipboard(const std::string& text) const;

    std::shared_ptr<ProcessingQueue> queue_;
    AppModelServices services_;
    std::shared_ptr<ReadsInFlight> reads_;
    uint64_t readsAsked_ = 0;
    uint64_t readsAssigned_ = 0;
    std::map<uint64_t, EndedRead> endedEarly_;  // by the number of their read

    SidebarItem sidebarItem_ = SidebarItem::all;
    SettingsTab settingsTab_ = SettingsTab::general;
    std::string search_;
    std::optional<TranscriptRecord> openRecord_;
    TextMode textMode_ = TextMode::summary;
    std::optional<int64_t> scrollTarget_;
    bool isDropTargeted_ = false;
    std::optional<PendingUpdate> pendingUpdate_;
    bool isInstallingUpdate_ = false;
    bool hasLoaded_ = false;
    std::vector<TranscriptRecord> records_;
    std::vector<QueueRow> queueRows_;
    std::vector<TelegramRequest> telegramPending_;
    TelegramBotState telegramState_ = TelegramBotState::stopped();
    std::function<void()> onPickFiles_;
    RecordAction onExport_;
    RecordsAction onExportMany_;
    RecordAction onSendToTelegram_;
    std::set<platform::UUID> buildingSummaries_;
    ExportFormat lastExportFormat_ = ExportFormat::markdown;
    bool isChoosingScope_ = false;
    ExportScope draftScope_ = ExportScope::standard;
    std::set<platform::UUID> selection_;
    std::optional<platform::UUID> selectionAnchor_;
    std::optional<ExportStatus> exportStatus_;
    int64_t exportStatusToken_ = 0;

    // One entry per record, dropped whenever the records are assigned.
    mutable std::vector<std::unique_ptr<SearchTexts>> searchTexts_;
};

}  // namespace lorvane
