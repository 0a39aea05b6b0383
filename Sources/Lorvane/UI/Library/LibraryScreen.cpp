/*
 * Connects the library screen to the application model. Each model signal leads to a sync method
 * that copies model state into the toolbar, the update banner, the list or the empty state.
 * syncRows turns the model's visible rows into list entries, and the list calls back into makeRow,
 * updateRow and rowHeight to build, restate and measure WorkingRow and ReadyRow widgets. Heights
 * are measured on hidden prototype rows and cached by kind in fixedHeights_. Deleting a record
 * runs on the task pool and reports back to the model on the main thread.
 */
#include "Lorvane/UI/Library/LibraryScreen.h"

#include "Lorvane/App/Model/AppModel.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/UI/Library/LibraryEmptyState.h"
#include "Lorvane/UI/Library/LibraryList.h"
#include "Lorvane/UI/Library/LibraryToolbar.h"
#include "Lorvane/UI/Library/ReadyRow.h"
#include "Lorvane/UI/Library/SearchField.h"
#include "Lorvane/UI/Library/SlidingStrip.h"
#include "Lorvane/UI/Library/UpdateBanner.h"
#include "Lorvane/UI/Library/WorkingRow.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPButtons.h"
#include "Lorvane/UI/Widgets/LPText.h"
#include "LorvaneCore/Library/TranscriptStore.h"
#include "LorvaneCore/Queue/ProcessingQueue.h"
#include "LorvaneCore/Update/UpdateCoordinator.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/TaskPool.h"

#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace lorvane {

namespace {

// A widget whose height depends on its width is asked for that width; any other gives its size
// hint.
int naturalHeight(QWidget* widget, int width) {
    return widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
}

}  // namespace

// Each service forwards to a shared instance, so the screen holds no store or coordinator of its
// own.
LibraryScreenServices LibraryScreenServices::standard() {
    return {[](const platform::UUID& id) { TranscriptStore::shared().deleteRecord(id); },
            [] { UpdateCoordinator::shared().remindLater(); },
            [](const std::string& version) { UpdateCoordinator::shared().skip(version); }};
}

LibraryScreen::LibraryScreen(AppModel& model, Localizer& localizer, LibraryScreenServices services, QWidget* parent)
    : QWidget(parent), model_(model), localizer_(localizer), services_(std::move(services)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    toolbar_ = new LibraryToolbar;
    layout->addWidget(toolbar_);
    bannerStrip_ = new SlidingStrip;
    layout->addWidget(bannerStrip_);
    list_ = new LibraryList({[this](const LibraryListEntry& entry) { return makeRow(entry); },
                             [this](QWidget* row, const LibraryListEntry& entry) { updateRow(row, entry); },
                             [this](const LibraryListEntry& entry, int width) { return rowHeight(entry, width); }});
    emptyState_ = new LibraryEmptyState;
    // The list and the empty state share the stretching slot; syncRows makes exactly one of them
    // visible.
    layout->addWidget(list_, 1);
    layout->addWidget(emptyState_, 1);

    SearchField* search = toolbar_->search();
    // Each edit goes straight to the model; searchChanged then rebuilds the rows and writes the
    // text back through syncToolbar.
    connect(search, &SearchField::textEdited, this,
            [this](const QString& text) { model_.setSearch(text.toStdString()); });
    connect(toolbar_->pickFiles(), &QAbstractButton::clicked, this, &LibraryScreen::pickFiles);
    connect(emptyState_->pickFiles(), &QAbstractButton::clicked, this, &LibraryScreen::pickFiles);
    connect(toolbar_->clearSelection(), &QAbstractButton::clicked, this, [this] { model_.clearSelection(); });
    connect(toolbar_->exportSelected(), &QAbstractButton::clicked, this, [this] { model_.exportSelected(); });

    // The flag is set before syncRows so that updateRow restates every built finished row, whose
    // record pointers now point into the newly assigned records.
    connect(&model_, &AppModel::recordsChanged, this, [this] {
        recordsChanged_ = true;
        syncRows();
    });
    // Each of these can change which rows show or how a finished row looks, so each one rebuilds
    // the entries.
    for (auto changed : {&AppModel::queueRowsChanged, &AppModel::searchChanged, &AppModel::selectionChanged,
                         &AppModel::openRecordChanged, &AppModel::sidebarItemChanged}) {
        connect(&model_, changed, this, &LibraryScreen::syncRows);
    }
    connect(&model_, &AppModel::searchChanged, this, &LibraryScreen::syncToolbar);
    connect(&model_, &AppModel::selectionChanged, this, &LibraryScreen::syncToolbar);
    connect(&model_, &AppModel::sidebarItemChanged, this, &LibraryScreen::syncToolbar);
    connect(&model_, &AppModel::pendingUpdateChanged, this, &LibraryScreen::syncBanner);
    connect(&model_, &AppModel::isInstallingUpdateChanged, this, &LibraryScreen::syncBanner);
    connect(&localizer_, &Localizer::languageChanged, this, &LibraryScreen::retext);

    // retext also runs syncToolbar and syncEmptyState, so these three calls bring every part of
    // the screen up to date.
    retext();
    syncBanner();
    syncRows();
}

LibraryScreen::~LibraryScreen() = default;

void LibraryScreen::retext() {
    toolbar_->search()->setPlaceholder(localizer_.text("Поиск", "Search"));
    toolbar_->pickFiles()->setText(localizer_.text("Выбрать файлы…", "Choose files…"));
    toolbar_->clearSelection()->setText(localizer_.text("Снять отметки", "Clear selection"));
    toolbar_->exportSelected()->setText(localizer_.text("Экспортировать…", "Export…"));
    emptyState_->welcomeTitle()->setText(localizer_.text("Пока ни одной расшифровки", "No transcripts yet"));
    emptyState_->welcomeText()->setText(localizer_.text(
        "Выберите аудиофайлы — приложение расшифрует их и соберёт конспект. Записи обрабатываются на этом компьютере.",
        "Pick audio files — the app will transcribe them and write a summary. Everything is processed on this "
        "machine."));
    emptyState_->pickFiles()->setText(localizer_.text("Выбрать файлы…", "Choose files…"));
    emptyState_->welcomeHint()->setText(localizer_.text("или перетащите их в окно · MP3, M4A, WAV, MP4, OGG",
                                                        "or drag them into the window · MP3, M4A, WAV, MP4, OGG"));
    emptyState_->noResultsTitle()->setText(localizer_.text("Ничего не нашлось", "Nothing found"));
    syncToolbar();
    syncEmptyState();
    // Cached heights were measured with the old texts, so they are dropped and the list measures
    // every row again in the new language.
    fixedHeights_.clear();
    list_->remeasure();
}

void LibraryScreen::syncToolbar() {
    const bool selecting = !model_.selection().empty();
    toolbar_->setSelectionMode(selecting);
    toolbar_->title()->setText(QString::fromStdString(model_.listTitle()));
    toolbar_->count()->setText(QString::fromStdString(
        selectionCountText(static_cast<int64_t>(model_.selection().size()), localizer_.language())));
    toolbar_->search()->setText(QString::fromStdString(model_.search()));
}

// The note quotes the search itself, so it is rebuilt on each sync rather than only on a language
// change.
void LibraryScreen::syncEmptyState() {
    const QString search = QString::fromStdString(model_.search());
    emptyState_->setSearching(!search.isEmpty());
    emptyState_->noResultsText()->setText(
        localizer_.language() == InterfaceLanguage::english
            ? QStringLiteral("Nothing matches “") + search +
                  QStringLiteral("”. The search looks at titles, file names and the full text.")
            : QStringLiteral("По запросу «") + search +
                  QStringLiteral("» нет ни одной записи. Ищем по заголовку, имени файла и всему тексту."));
}

// There are three cases: with no update the banner is removed, an existing banner is restated, and
// otherwise a new banner is made and shown.
void LibraryScreen::syncBanner() {
    const auto& update = model_.pendingUpdate();
    // Like the list, the banner comes and goes in motion once the library has loaded.
    const bool animate = model_.hasLoaded();
    if (!update) {
        if (banner_) bannerStrip_->clearContent(animate);
        banner_ = nullptr;
        return;
    }
    if (banner_) {
        banner_->setState(*update, model_.isInstallingUpdate());
        return;
    }
    UpdateBannerActions actions{[this] { model_.installUpdate(); },
                                [this] {
                                    if (services_.remindLater) services_.remindLater();
                                    model_.refreshUpdate();
                                },
                                [this] {
                                    // The version is read from the banner on screen, so skip is
                                    // called only while one exists.
                                    if (services_.skip && banner_) services_.skip(banner_->update().version);
                                    model_.refreshUpdate();
                                }};
    banner_ = new UpdateBanner(*update, model_.isInstallingUpdate(), localizer_, std::move(actions));
    bannerStrip_->setContent(banner_, animate);
}

void LibraryScreen::syncRows() {
    std::vector<LibraryListEntry> entries;
    for (const LibraryRow& row : model_.visibleRows()) {
        LibraryListEntry entry;
        entry.id = row.id();
        entry.kind = row.kind;
        // A working entry carries a copy of its queue row; a finished entry points into the
        // model's records.
        if (row.kind == LibraryRow::Kind::working) {
            entry.queueRow = *row.queueRow;
        } else {
            entry.record = row.record;
        }
        entries.push_back(std::move(entry));
    }
    const bool countChanged = entries.size() != list_->entries().size();
    // Motion is used only after the first fill of a loaded library and only when the count
    // changes. Adding one file to a list of 5 is animated; restating a record in a list that keeps
    // 5 entries is not.
    const bool animate = filledOnce_ && model_.hasLoaded() && countChanged;
    if (model_.hasLoaded()) filledOnce_ = true;
    list_->setEntries(std::move(entries), animate);
    // After this, row updates compare what is shown instead of restating every finished row.
    recordsChanged_ = false;
    const bool empty = list_->entries().empty();
    list_->setVisible(!empty);
    emptyState_->setVisible(empty);
    syncEmptyState();
}

// A working row removes its item through the queue when its action fires. A ready row gets its
// actions after construction because each one reads the row's current record.
QWidget* LibraryScreen::makeRow(const LibraryListEntry& entry) {
    if (entry.kind == LibraryRow::Kind::working) {
        const platform::UUID id = entry.queueRow.id;
        return new WorkingRow(entry.queueRow, localizer_, [this, id] {
            if (model_.queue()) model_.queue()->remove(id);
        });
    }
    auto* row = new ReadyRow(*entry.record, localizer_, {});
    // The actions capture the row and read row->record() when fired, so they follow whatever
    // record the row was last set to.
    row->setActions({[this, row] { model_.open(row->record()); },
                     [this, row] { model_.toggleSelection(row->record()); },
                     [this, row] { model_.extendSelection(row->record()); },
                     [this, row] { exportRecord(row->record()); }, [this, row] { deleteRecord(row->record().id); }});
    // Setting the flag makes the updateRow call below restate the new row in full.
    recordsChanged_ = true;
    updateRow(row, entry);
    return row;
}

void LibraryScreen::updateRow(QWidget* widget, const LibraryListEntry& entry) {
    if (entry.kind == LibraryRow::Kind::working) {
        static_cast<WorkingRow*>(widget)->setRow(entry.queueRow);
        return;
    }
    auto* row = static_cast<ReadyRow*>(widget);
    const TranscriptRecord& record = *entry.record;
    // The row is restated only when something it shows has changed, or when the records were
    // reassigned.
    const bool open = model_.openRecord() && model_.openRecord()->id == record.id;
    const bool picked = model_.selection().count(record.id) > 0;
    const std::string date = model_.dateText(record);
    if (recordsChanged_ || open != row->isOpen() || picked != row->isPicked() || date != row->dateText()) {
        row->setState(record, date, open, picked);
    }
}

// Finished rows share one cached height under key -1. Working rows cache one height per queue
// kind, except failed rows, which are measured on the prototype every time.
int LibraryScreen::rowHeight(const LibraryListEntry& entry, int width) {
    if (entry.kind == LibraryRow::Kind::ready) {
        // Every line of a finished record's row is a single line.
        auto& height = fixedHeights_[-1];
        if (height == 0) {
            if (!readyPrototype_) {
                // Made once, parented to the screen and hidden, and used only for measuring.
                readyPrototype_ = new ReadyRow(*entry.record, localizer_, {}, this);
                readyPrototype_->hide();
            }
            height = naturalHeight(readyPrototype_, width);
        }
        return height;
    }
    if (!workingPrototype_) {
        workingPrototype_ = new WorkingRow(entry.queueRow, localizer_, {}, this);
        workingPrototype_->hide();
    }
    const int kind = static_cast<int>(entry.queueRow.kind);
    const bool wraps = entry.queueRow.kind == QueueRow::Kind::failed;
    if (!wraps) {
        if (auto found = fixedHeights_.find(kind); found != fixedHeights_.end()) return found->second;
    }
    // The shared prototype is restated with each entry before it is measured.
    workingPrototype_->setRow(entry.queueRow);
    const int height = naturalHeight(workingPrototype_, width);
    if (!wraps) fixedHeights_[kind] = height;
    return height;
}

// Does nothing when the model offers no pick-files action.
void LibraryScreen::pickFiles() {
    if (const auto action = model_.onPickFiles()) action();
}

void LibraryScreen::exportRecord(const TranscriptRecord& record) {
    // Exports in the format the model says was used last, when the model offers an export action.
    if (const auto action = model_.onExport()) action(record, model_.lastExportFormat());
}

void LibraryScreen::deleteRecord(const platform::UUID& id) {
    // The deletion runs to its end even if the screen goes; it reloads the
    // library only while the model is there. A failed delete is silent: the
    // reload shows the record still in place.
    QPointer<AppModel> model(&model_);
    // The task captures the deleter, the id and the model pointer by value, so it uses nothing of
    // the screen once it is posted.
    platform::TaskPool::shared().post([deleter = services_.deleteRecord, id, model](std::stop_token) {
        try {
            if (deleter) deleter(id);
        } catch (...) {}
        // The reload is posted back to the main thread, where the QPointer is checked before the
        // model is used.
        platform::postToMain([model] {
            if (model) model->reloadLibrary();
        });
    });
}

void LibraryScreen::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), LP::C::paper);
}

}  // namespace lorvane
