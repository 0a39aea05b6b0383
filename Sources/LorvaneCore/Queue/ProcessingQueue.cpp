/*
 * Keeps the list of transcription items on the main queue, and every change to an item goes
 * through it. add, addLink, restore and the driver's update and finish calls change items_, and
 * nearly every change ends in persistAndNotify, which rewrites the state file and tells the
 * observer. startIfNeeded turns waiting items into a run: it creates a fresh stop_source and posts
 * the installed driver, which reports back through update, finish and endRun. The bot link hears
 * of progress and delivery from here. Posted closures hold only a weak pointer, so they do nothing
 * once the queue is gone.
 */
#include "LorvaneCore/Queue/ProcessingQueue.h"

#include "LorvaneCore/Import/LinkImport.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Settings/Settings.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/TaskPool.h"
#include "Platform/LocalizedDescription.h"

#include <algorithm>
#include <unordered_set>

namespace lorvane {

namespace {

// The raw text of the item's record origin, kept in a state row so originOf can rebuild the origin
// after a restart.
std::optional<std::string> rawOrigin(const QueueItemOrigin& origin) { return rawValue(origin.recordOrigin()); }

// Rebuilds an origin from a state row. A telegram row keeps its sender name. A link row gets a
// link origin without the link, because rows do not store it. Any other value, or none, gives a
// local origin.
QueueItemOrigin originOf(const QueueStateRow& row) {
    if (row.origin == "telegram") return QueueItemOrigin::telegram(row.senderName);
    if (row.origin == "link") return QueueItemOrigin::link("");
    return QueueItemOrigin::local();
}

}  // namespace

// The constructor is private, so std::make_shared cannot reach it. The queue must be owned by a
// shared_ptr because addLink and startIfNeeded take weak_from_this().
std::shared_ptr<ProcessingQueue> ProcessingQueue::create(Dependencies dependencies) {
    return std::shared_ptr<ProcessingQueue>(new ProcessingQueue(std::move(dependencies)));
}

// Missing dependencies are filled here so later calls never test them. The driver is the exception
// and may stay empty; startIfNeeded then leaves items waiting.
ProcessingQueue::ProcessingQueue(Dependencies dependencies) : dependencies_(std::move(dependencies)) {
    if (!dependencies_.persistence) dependencies_.persistence = std::make_shared<QueuePersistence>();
    if (!dependencies_.downloadLink)
        dependencies_.downloadLink = [](const std::string& link) { return LinkImport::shared().download(link); };
    if (!dependencies_.interfaceLanguage)
        dependencies_.interfaceLanguage = [] { return Settings::shared().interfaceLanguage(); };
}

const QueueItem* ProcessingQueue::item(const platform::UUID& id) const {
    const auto found = std::find_if(items_.begin(), items_.end(), [&](const QueueItem& item) { return item.id == id; });
    return found == items_.end() ? nullptr : &*found;
}

// The const_cast only strips the constness that item() adds; items_ is writable in this non-const
// method.
QueueItem* ProcessingQueue::find(const platform::UUID& id) { return const_cast<QueueItem*>(item(id)); }

void ProcessingQueue::persist() {
    QueueState state;
    for (const QueueItem& item : items_) {
        // Finished items are left out of the file unless they still wait for the speaker pass. An
        // empty result clears the file instead of writing an empty list.
        if (item.state.isFinished() && !item.wantsSpeakers) continue;
        QueueStateRow row;
        row.path = item.fileURL.string();
        row.wantsSpeakers = item.wantsSpeakers;
        row.recordID = item.recordID;
        row.origin = rawOrigin(item.origin);
        row.senderName = item.origin.senderName();
        state.items.push_back(std::move(row));
    }
    if (state.items.empty())
        dependencies_.persistence->clear();
    else
        dependencies_.persistence->save(state);
}

void ProcessingQueue::notify() {
    if (const auto observer = observer_.get()) observer->queueDidChange(*this);
}

void ProcessingQueue::persistAndNotify() {
    persist();
    notify();
}

// pending holds the paths of unfinished items only, so a finished file can be added again.
// Example: with a.wav waiting and b.wav done, add({a.wav, b.wav}) appends only b.wav.
void ProcessingQueue::add(const std::vector<std::filesystem::path>& files, const QueueItemOrigin& origin) {
    std::unordered_set<std::string> pending;
    for (const QueueItem& item : items_)
        if (!item.state.isFinished()) pending.insert(item.fileURL.string());
    bool added = false;
    for (const auto& file : files) {
        if (pending.contains(file.string())) continue;
        QueueItem item;
        item.fileURL = file;
        item.origin = origin;
        items_.push_back(std::move(item));
        added = true;
    }
    // Nothing new was appended: no save, no notification and no run.
    if (!added) return;
    persistAndNotify();
    startIfNeeded();
}

// The download runs on the task pool with a copy of downloadLink and never touches the queue
// there. The result is posted back and handled only if the queue still exists.
void ProcessingQueue::addLink(const std::string& link, std::function<void(const platform::UUID&)> onAdded) {
    platform::TaskPool::shared().post([weak = weak_from_this(), download = dependencies_.downloadLink, link,
                                       onAdded = std::move(onAdded)](std::stop_token) {
        std::optional<std::filesystem::path> file;
        std::string failure;
        try {
            file = download(link);
        } catch (const std::exception& error) {
            failure = platform::localizedDescription(error);
        }
        // An exception leaves file empty and failure set; a downloader that returns normally
        // always yields a file.
        platform::postToMain([weak, link, file, failure, onAdded] {
            if (!file) {
                log("Ссылка: " + failure);
                if (const auto queue = weak.lock()) queue->reportLinkFailure(link, failure);
                return;
            }
            const auto queue = weak.lock();
            if (!queue) return;
            // add may skip the file as already pending, so the sizes are compared. When the list
            // grew, the new item is the last one, because add pushes at the back and nothing else
            // runs in between on the main queue.
            const std::size_t before = queue->items_.size();
            queue->add({*file}, QueueItemOrigin::link(link));
            if (onAdded && queue->items_.size() > before) onAdded(queue->items_.back().id);
        });
    });
}

// The failed row carries the link as its path so it can be shown. It never starts a run, because
// it is failed from the start.
void ProcessingQueue::reportLinkFailure(const std::string& link, const std::string& reason) {
    QueueItem item;
    item.fileURL = std::filesystem::path(link);
    item.state = QueueItemState::failed(reason);
    items_.push_back(std::move(item));
    persistAndNotify();
}

void ProcessingQueue::restore() {
    const std::optional<QueueState> state = dependencies_.persistence->load();
    if (!state || state->items.empty()) return;
    std::vector<QueueItem> restored;
    for (const QueueStateRow& row : state->items) {
        std::error_code ignored;
        // Rows whose file is gone are dropped. With an error_code the existence check cannot
        // throw, and a failed check counts as absent.
        if (!std::filesystem::exists(row.path, ignored)) continue;
        QueueItem item;
        item.fileURL = row.path;
        item.origin = originOf(row);
        item.recordID = row.recordID;
        item.wantsSpeakers = row.wantsSpeakers;
        restored.push_back(std::move(item));
    }
    // When every row was dropped, the file is cleared so the stale rows are not read again at the
    // next launch.
    if (restored.empty()) {
        dependencies_.persistence->clear();
        return;
    }
    // Counted before the move, since the move leaves restored holding moved-from items.
    const auto count = static_cast<int64_t>(restored.size());
    std::move(restored.begin(), restored.end(), std::back_inserter(items_));
    log("Очередь: восстановлено " + std::to_string(count) + " " + pluralizeRU(count, "файл", "файла", "файлов") +
        " после перезапуска");
    persistAndNotify();
    startIfNeeded();
}

void ProcessingQueue::cancelAll() {
    // This is only a request: the running driver sees it through its token and ends the run itself
    // with endRun. Items marked cancelled here then reject later running states in update.
    if (run_) run_->request_stop();
    for (QueueItem& item : items_)
        if (!item.state.isFinished()) item.state = QueueItemState::cancelled();
    persistAndNotify();
}

void ProcessingQueue::remove(const platform::UUID& id) {
    // The file and observer are refreshed even when no item matched.
    std::erase_if(items_, [&](const QueueItem& item) { return item.id == id && item.state.isFinished(); });
    persistAndNotify();
}

void ProcessingQueue::clearFinished() {
    std::erase_if(items_, [](const QueueItem& item) { return item.state.isFinished(); });
    persistAndNotify();
}

// Pausing does not stop the current item; the driver checks isPaused before it takes the next one.
void ProcessingQueue::pause() {
    if (isPaused_) return;
    isPaused_ = true;
    persistAndNotify();
}

void ProcessingQueue::resume() {
    if (!isPaused_) return;
    isPaused_ = false;
    persistAndNotify();
    // Resuming starts a run at once if items wait and none is running.
    startIfNeeded();
}

void ProcessingQueue::update(const platform::UUID& id, const QueueItemState& state) {
    QueueItem* item = find(id);
    if (!item) return;
    // Progress is posted asynchronously, so a running state can arrive after the item was
    // cancelled, failed or done. Dropping it keeps a finished item finished.
    if (item->state.isFinished() && state.kind == QueueItemState::Kind::running) return;
    item->state = state;
    // The bot hears only when a stage begins (no fraction, or zero), not on every tick. Example:
    // fractions 0, 0.3 and 0.7 within one stage give one report.
    if (state.kind == QueueItemState::Kind::running && (!state.fraction || *state.fraction == 0)) {
        if (const auto bot = bot_.get(); bot && bot->isTracking(*item))
            bot->reportProgress(title(state.stage, dependencies_.interfaceLanguage()) + "…", *item);
    }
    persistAndNotify();
}

void ProcessingQueue::finish(const platform::UUID& id, Transcript transcript, std::optional<platform::UUID> recordID,
                             std::vector<std::filesystem::path> exported, bool wantsSpeakers) {
    QueueItem* item = find(id);
    if (!item) return;
    item->transcript = std::move(transcript);
    if (recordID) item->recordID = recordID;
    item->exportedURLs = std::move(exported);
    item->wantsSpeakers = wantsSpeakers;
    item->state = QueueItemState::done();
    // An item still due for speakers is delivered later, when the speaker pass calls finish with
    // wantsSpeakers false.
    if (!wantsSpeakers)
        if (const auto bot = bot_.get()) bot->deliver(*item);
    // Saving and notifying are done by hand here, not through persistAndNotify, so that
    // queueDidFinishItem can follow queueDidChange. The copy is taken first because an observer
    // may change items_ and move or remove *item.
    persist();
    if (const auto observer = observer_.get()) {
        const QueueItem finished = *item;
        observer->queueDidChange(*this);
        observer->queueDidFinishItem(*this, finished);
    }
}

void ProcessingQueue::startIfNeeded() {
    // No run starts while paused, while one is running, or when no driver is installed.
    if (isPaused_ || isRunning_ || !dependencies_.driver) return;
    if (std::none_of(items_.begin(), items_.end(),
                     [](const QueueItem& item) { return item.state.kind == QueueItemState::Kind::waiting; }))
        return;
    isRunning_ = true;
    // Each run gets a fresh stop_source, so a stop requested by cancelAll never carries over to
    // the next run.
    run_.emplace();
    // The driver is posted rather than called, so it starts after the current caller has finished
    // its change. The weak pointer makes it do nothing if the queue is gone by then.
    platform::postToMain([weak = weak_from_this(), stop = run_->get_token()] {
        if (const auto queue = weak.lock()) queue->dependencies_.driver(*queue, stop);
    });
}

// No save or notification happens here; the speaker pass calls persistAndNotify afterwards.
void ProcessingQueue::clearSpeakerWish(const platform::UUID& id) {
    if (QueueItem* item = find(id)) {
        item->wantsSpeakers = false;
        item->state = QueueItemState::done();
    }
}

// Clears the run so startIfNeeded can begin a new one; it does not start one itself.
void ProcessingQueue::endRun() {
    isRunning_ = false;
    run_.reset();
    persistAndNotify();
}

}  // namespace lorvane
