/*
 * Drives drags onto the tray targets through a host interface. The first entry of a drag lists its
 * recordings once and caches them until endDrag. Entry marks the icon, and a drag of file URLs
 * over the icon or pad schedules the drop pad after padDelay. Leaving starts a teardown timer that
 * entering again cancels. A drop either enqueues the listed files or, for data-only recordings,
 * writes them on a pool worker and enqueues the result back on the main queue. Asynchronous
 * callbacks reach the controller only through weak copies of self_, which die with it.
 */
#include "Lorvane/Tray/MenuBarDropController.h"

#include "Lorvane/Program/MediaDurations.h"
#include "Lorvane/Tray/PromisedRecordings.h"
#include "LorvaneCore/Log/Logger.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/TaskPool.h"
#include "Platform/Files/Folders.h"
#include "Platform/Files/PrivateFiles.h"
#include "Platform/LocalizedDescription.h"

#include <QMimeData>
#include <QStringList>
#include <QUrl>

namespace fs = std::filesystem;

namespace lorvane {

namespace {

// A regular file (links followed): pipes, devices, missing items and link
// loops are no recordings.
bool isRegularFile(const fs::path& file) {
    std::error_code error;
    return fs::is_regular_file(file, error);
}

}  // namespace

MenuBarDropController::MenuBarDropController(DropControllerHost& host, Options options)
    : host_(host), options_(std::move(options)), self_(std::make_shared<MenuBarDropController*>(this)) {
    // Both lookups are replaced together, so a half-filled set is never mixed with the system's.
    if (!options_.types.byNameAndContent || !options_.types.byExtension) options_.types = MediaTypeLookups::system();
    if (!options_.language) options_.language = [] { return InterfaceLanguage::russian; };
    if (!options_.durations) options_.durations = &MediaDurations::shared();
    if (!options_.pool) options_.pool = &platform::TaskPool::shared();
    if (!options_.timers) options_.timers = makeQtOneShotTimer;
    if (!options_.receivingFolder) options_.receivingFolder = [] { return platform::folders::makePrivateTemporary(); };
    // The pad timer shows whatever padFiles_ holds when it fires; the teardown timer ends the
    // whole drag.
    padTimer_ = options_.timers([this] { host_.showDropPad(padFiles_); });
    teardownTimer_ = options_.timers([this] { endDrag(); });
}

MenuBarDropController::~MenuBarDropController() = default;

std::vector<fs::path> MenuBarDropController::acceptableFiles(const QMimeData& data, const MediaTypeLookups& types) {
    std::vector<fs::path> files;
    if (!data.hasUrls()) return files;
    for (const QUrl& url : data.urls()) {
        if (!url.isLocalFile()) continue;
        const fs::path item = url.toLocalFile().toStdString();
        std::error_code error;
        if (fs::is_directory(item, error)) {
            // Lists only the folder's direct children. An unreadable folder is skipped, and an
            // error while iterating ends the listing.
            fs::directory_iterator children(item, error);
            if (error) continue;
            for (; children != fs::directory_iterator(); children.increment(error)) {
                const fs::path child = children->path();
                // Names starting with a dot are treated as hidden and left out.
                if (child.filename().string().starts_with('.')) continue;
                if (isRegularFile(child) && isRecording(child, types)) files.push_back(child);
            }
        } else if (isRegularFile(item) && isRecording(item, types)) {
            files.push_back(item);
        }
    }
    return files;
}

const std::vector<fs::path>& MenuBarDropController::filesOf(const QMimeData& data) {
    // The listing is cached until endDrag resets dragSerial_, so moves and the drop reuse it.
    // listings_ counts how often a listing was made.
    if (!dragSerial_) {
        dragSerial_ = ++serials_;
        dragFiles_ = acceptableFiles(data, options_.types);
        ++listings_;
    }
    return dragFiles_;
}

Qt::DropAction MenuBarDropController::dragEntered(const QMimeData& data, Target target) {
    // A drag passing from one target to another within teardownDelay cancels the pending teardown
    // and carries on as the same drag.
    teardownTimer_->stop();
    const QStringList formats = data.formats();
    log("Приём на значок: типы — " +
        (formats.isEmpty() ? std::string("их нет") : formats.join(QStringLiteral(", ")).toStdString()));
    const std::vector<fs::path>& files = filesOf(data);
    const bool carriesRecordings = !files.empty() || !promisedRecordings(data, false).empty();
    if (!carriesRecordings) {
        dragMark_ = MarkState::reject;
        host_.showDragMark(MarkState::reject);
        return Qt::IgnoreAction;
    }
    dragMark_ = MarkState::drop;
    host_.showDragMark(MarkState::drop);
    // Over the panel the panel stays open, and no pad is scheduled. A pad is scheduled only for
    // file URLs, because data-only recordings have no paths to show.
    if (target != Target::panel) {
        host_.hidePanelForDrag();
        if (!files.empty()) scheduleDropPad(files);
    }
    return Qt::CopyAction;
}

Qt::DropAction MenuBarDropController::dragMoved(const QMimeData& data, Target target) {
    // Once the pad is open it accepts every move, so the drag stays droppable there.
    if (target == Target::pad) return Qt::CopyAction;
    if (!filesOf(data).empty() || !promisedRecordings(data, false).empty()) return Qt::CopyAction;
    return Qt::IgnoreAction;
}

void MenuBarDropController::dragLeft() { teardownTimer_->start(options_.teardownDelay); }

// padFiles_ stays set after the pad is shown, so a drag schedules at most one pad until endDrag
// clears it.
bool MenuBarDropController::isPadScheduled() const { return !padFiles_.empty() || padTimer_->isActive(); }

void MenuBarDropController::scheduleDropPad(const std::vector<fs::path>& files) {
    // An open or already scheduled pad is not scheduled again.
    if (host_.isDropPadOpen() || isPadScheduled()) return;
    padFiles_ = files;
    // The durations copy the callback once per file: it holds the list by reference.
    const auto shared = std::make_shared<const std::vector<fs::path>>(files);
    options_.durations->measure(files, [self = std::weak_ptr<MenuBarDropController*>(self_), shared] {
        const auto controller = self.lock();
        // Durations that arrive after the controller is gone, or while the pad is closed, are
        // dropped.
        if (controller && (*controller)->host_.isDropPadOpen()) (*controller)->host_.refreshDropPad(*shared);
    });
    padTimer_->start(options_.padDelay);
}

void MenuBarDropController::endDrag() {
    // Timers stop first so a pending pad or teardown cannot fire after the drag's state is
    // cleared. dragDidEnd comes last, when no drag mark remains.
    teardownTimer_->stop();
    padTimer_->stop();
    padFiles_.clear();
    host_.closeDropPad();
    dragMark_.reset();
    dragSerial_.reset();
    dragFiles_.clear();
    host_.dragDidEnd();
}

bool MenuBarDropController::dropped(const QMimeData& data) {
    // Copied, not bound by reference, because endDrag clears the cached list before enqueue runs.
    const std::vector<fs::path> files = filesOf(data);
    if (!files.empty()) {
        endDrag();
        host_.enqueue(files);
        return true;
    }
    const bool promised = !promisedRecordings(data, false).empty();
    // receive reads the data before endDrag, and the return value reports the drop as taken even
    // though the files arrive later.
    if (promised) receive(data);
    endDrag();
    return promised;
}

void MenuBarDropController::receive(const QMimeData& data) {
    const std::string base = options_.language() == InterfaceLanguage::english ? "Recording" : "Запись";
    // The recordings, base name and lookups are captured on the GUI thread. The worker touches
    // only these copies and the weak self.
    options_.pool->post([recordings = promisedRecordings(data, true), folderOf = options_.receivingFolder, base,
                         types = options_.types, self = std::weak_ptr<MenuBarDropController*>(self_)](std::stop_token) {
        std::vector<fs::path> received;
        try {
            // Each drop gets its own uniquely named private folder under the receiving folder.
            const fs::path folder = platform::makeUniquePrivateFolder(folderOf(), "Дропнутое-");
            received = writePromisedRecordings(recordings, folder, base);
        } catch (const std::exception& error) {
            // No folder: every recording fails with its line.
            for (std::size_t index = 0; index < recordings.size(); ++index) logPromisedRecordingLost(error);
        }
        platform::postToMain([received = std::move(received), types, self] {
            log("Приём: получено обещанных файлов — " + std::to_string(received.size()));
            std::vector<fs::path> kept;
            // The written files are checked again as recordings; any that fail the check are not
            // enqueued.
            for (const fs::path& file : received)
                if (isRecording(file, types)) kept.push_back(file);
            const auto controller = self.lock();
            // Nothing is enqueued if the controller is gone or no file qualified.
            if (controller && !kept.empty()) (*controller)->host_.enqueue(kept);
        });
    });
}

}  // namespace lorvane
