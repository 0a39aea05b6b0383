/*
 * Rebuilds the menu-bar panel's model from scratch on each updatePanel call: the headline, up to
 * five queue rows, the engine note and up to three access requests. Rows list active items first
 * and failed ones after, each group in queue order. The only state kept between calls is
 * startedItem_, the first running item seen with its baseline time and fraction, which
 * remainingText turns into a time estimate. Callbacks that can outlive the feed hold self_ weakly,
 * so a late call after destruction does nothing.
 */
#include "Lorvane/Tray/PanelFeed.h"

#include "Lorvane/App/Model/DemoMask.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/App/Model/MenuPanelModel.h"
#include "Lorvane/App/Model/QtText.h"
#include "Lorvane/Program/MediaDurations.h"
#include "LorvaneCore/Language/InterfaceLanguage.h"
#include "LorvaneCore/ModelIntegrity/ModelFetchProgress.h"
#include "LorvaneCore/Pipeline/PipelineStage.h"
#include "LorvaneCore/Queue/ProcessingQueue.h"
#include "LorvaneCore/Shared/Timecode.h"
#include "Platform/Concurrency/TaskPool.h"

#include <algorithm>
#include <cmath>

namespace lorvane {

namespace {

using QueueKind = QueueItemState::Kind;

bool isActive(const QueueItem& item) {
    const QueueKind kind = item.state.kind;
    // Waiting items count as active, so a queued file is listed and counted in the headline's "in
    // progress" number.
    return kind == QueueKind::running || kind == QueueKind::addingSpeakers || kind == QueueKind::waiting;
}

// A fraction fit for text: none when absent or not a number, else within 0…1.
std::optional<double> usableFraction(std::optional<double> fraction) {
    if (!fraction || std::isnan(*fraction)) return std::nullopt;
    // NaN is dropped before the clamp. Example: 1.2 becomes 1 and -0.1 becomes 0.
    return std::clamp(*fraction, 0.0, 1.0);
}

// The smallest advance of the fraction since first sight that gives an estimate.
constexpr double minimumAdvance = 0.01 - 1e-9;

}  // namespace

// self_ starts out pointing at this. Weak copies of it go into the duration callbacks, and when
// the feed is destroyed the shared pointer goes with it, so those copies fail to lock.
PanelFeed::PanelFeed(MenuPanelModel& model, Inputs inputs, Callbacks callbacks)
    : model_(model),
      inputs_(std::move(inputs)),
      callbacks_(std::move(callbacks)),
      self_(std::make_shared<PanelFeed*>(this)) {
    // Unset inputs fall back to the shared instances, so later uses of now, localizer, durations
    // and pool need no checks.
    if (!inputs_.now) inputs_.now = [] { return std::chrono::system_clock::now(); };
    if (!inputs_.localizer) inputs_.localizer = &Localizer::shared();
    if (!inputs_.durations) inputs_.durations = &MediaDurations::shared();
    if (!inputs_.pool) inputs_.pool = &platform::TaskPool::shared();
    // The panel's actions are installed only here, and they copy the callbacks and inputs as they
    // stand now.
    connectPanelActions();
}

PanelFeed::~PanelFeed() = default;

QString PanelFeed::text(const char* russian, const char* english) const {
    return inputs_.localizer->text(russian, english);
}

void PanelFeed::updatePanel() {
    const auto queue = inputs_.queue.lock();
    std::vector<const QueueItem*> listed;
    std::size_t activeCount = 0;
    // When the queue is gone nothing is listed, so the headline reads as an empty queue and the
    // rows are cleared.
    if (queue) {
        for (const auto& item : queue->items()) {
            if (isActive(item)) listed.push_back(&item);
        }
        // activeCount covers only this first pass; failed items appended after it are listed but
        // not counted.
        activeCount = listed.size();
        for (const auto& item : queue->items()) {
            if (item.state.kind == QueueKind::failed) listed.push_back(&item);
        }
    }

    // Example: 2 active and 1 failed give "2 in progress", and no active with 1 failed gives
    // "Failed".
    if (activeCount > 0)
        model_.setHeadline(QString::number(activeCount) + text(" в работе", " in progress"));
    else if (!listed.empty())
        model_.setHeadline(text("Не удалось", "Failed"));
    else
        model_.setHeadline(text("Очередь пуста", "Queue is empty"));

    std::vector<std::filesystem::path> files;
    files.reserve(listed.size());
    for (const QueueItem* item : listed) files.push_back(item->fileURL);
    // Durations are requested for every listed file on each update. The callback re-runs
    // updatePanel through a weak handle, so it does nothing once the feed is destroyed.
    inputs_.durations->measure(files, [self = std::weak_ptr<PanelFeed*>(self_)] {
        if (const auto feed = self.lock()) (*feed)->updatePanel();
    });

    // Example: 8 listed items give 3 hidden rows; the max with 0 keeps the count at 0 when fewer
    // than five are listed.
    model_.setHiddenRows(static_cast<int>(std::max<std::ptrdiff_t>(0, std::ssize(listed) - maximumRows)));
    std::vector<MenuPanelModel::Row> rows;
    for (const QueueItem* item : listed) {
        if (std::ssize(rows) == maximumRows) break;
        MenuPanelModel::Row row;
        row.id = item->id;
        row.name = QString::fromStdString(item->fileURL.filename().string());
        switch (item->state.kind) {
            case QueueKind::running:
                // Only items that get a row are noted, so the estimate's baseline is taken when an
                // item first shows up running on the panel.
                noteStart(*item);
                row.isRunning = true;
                row.fraction = item->state.fraction;
                row.detail = runningDetail(*item);
                break;
            case QueueKind::addingSpeakers:
                noteStart(*item);
                row.isRunning = true;
                row.fraction = item->state.fraction;
                // While speaker models are still being fetched, their fetch progress leads the
                // detail; otherwise a fixed phrase does.
                row.detail = item->state.models
                                 ? qtText(modelFetchText(*item->state.models, inputs_.localizer->language())) +
                                       text(" · текст уже готов", " · the text is already done")
                                 : text("Размечаю говорящих · текст уже готов",
                                        "Identifying speakers · the text is already done");
                break;
            case QueueKind::failed:
                row.detail = qtText(item->state.message);
                row.isFailed = true;
                break;
            default: {
                row.detail = text("в очереди", "queued");
                // A queued row shows its length only when a duration is known for its file; until
                // then the detail is just "queued".
                if (const auto seconds = inputs_.durations->duration(item->fileURL))
                    row.detail += QStringLiteral(" · ") + qtText(formatTimecode(*seconds));
                break;
            }
        }
        rows.push_back(std::move(row));
    }
    model_.setRows(std::move(rows));

    // With no readiness source the engine is taken as ready, which clears the note.
    const EngineReadiness readiness = inputs_.readiness ? inputs_.readiness() : EngineReadiness::ready();
    const auto statusText = [&] { return inputs_.statusText ? inputs_.statusText() : QString(); };
    switch (readiness.kind) {
        case EngineReadiness::Kind::ready:
            model_.setNote(std::nullopt);
            model_.setNoteFraction(std::nullopt);
            model_.setNoteIsFailure(false);
            break;
        case EngineReadiness::Kind::downloading:
            model_.setNote(statusText());
            // Only a download carries a fraction into the note; every other state clears it.
            model_.setNoteFraction(readiness.fraction);
            model_.setNoteIsFailure(false);
            break;
        case EngineReadiness::Kind::failed:
            model_.setNote(statusText());
            model_.setNoteFraction(std::nullopt);
            model_.setNoteIsFailure(true);
            break;
        default:
            model_.setNote(statusText());
            model_.setNoteFraction(std::nullopt);
            model_.setNoteIsFailure(false);
            break;
    }

    std::vector<MenuPanelModel::TelegramRequest> requests;
    if (inputs_.pendingChats) {
        const auto pending = inputs_.pendingChats();
        for (const auto& chat : pending) {
            if (std::ssize(requests) == maximumRequests) break;
            const auto position = static_cast<int64_t>(requests.size());
            // Each request's position among those listed goes to the demo mask together with its
            // name and id.
            requests.push_back({chat.id, DemoMask::peer(chat.name, chat.id, position)});
        }
    }
    model_.setTelegramRequests(std::move(requests));
}

void PanelFeed::connectPanelActions() {
    model_.setOnPickFiles(callbacks_.openFiles);
    model_.setOnOpenLibrary(callbacks_.showWindow);
    model_.setOnOpenSettings(callbacks_.openSettings);
    // retryEngine waits for the engine host, so it runs as a pool job and not on the GUI thread;
    // the stop token is not consulted.
    model_.setOnRetry([retry = inputs_.retryEngine, pool = inputs_.pool] {
        if (!retry) return;
        pool->post([retry](std::stop_token) { retry(); });
    });
    // The owner's refresh runs after an admission even when no allowChat was given, so the icon
    // and panel are rebuilt.
    model_.setOnAllow([allow = inputs_.allowChat, refresh = callbacks_.refresh](int64_t chatID) {
        if (allow) allow(chatID);
        if (refresh) refresh();
    });
    model_.setOnQuit(callbacks_.quit);
    model_.setOnDismiss(callbacks_.closePanel);
}

void PanelFeed::noteStart(const QueueItem& item) {
    // The same item keeps its first baseline across updates; a different running item replaces it,
    // for example when the queue moves on to the next file.
    if (startedItem_ && startedItem_->id == item.id) return;
    // A missing or NaN fraction starts the baseline at 0.
    startedItem_ = StartedItem{item.id, inputs_.now(), usableFraction(item.state.fraction).value_or(0.0)};
}

QString PanelFeed::runningDetail(const QueueItem& item) const {
    QString detail = qtText(title(item.state.stage, inputs_.localizer->language()));
    const auto fraction = usableFraction(item.state.fraction);
    // Example: a 600-second file at fraction 0.25 shows the timecodes of 150 s of 600 s. Without a
    // known duration it shows "25%", which is the fraction times 100, rounded.
    if (fraction && *fraction > 0) {
        if (const auto seconds = inputs_.durations->duration(item.fileURL)) {
            detail += QStringLiteral(" — ") + qtText(formatTimecode(*seconds * *fraction)) + text(" из ", " of ") +
                      qtText(formatTimecode(*seconds));
        } else {
            detail += QStringLiteral(" — ") + QString::number(std::lround(*fraction * 100)) + QStringLiteral("%");
        }
    }
    // The time estimate is added only when remainingText can give one.
    if (const auto remaining = remainingText(fraction)) detail += QStringLiteral(" · ") + *remaining;
    return detail;
}

std::optional<QString> PanelFeed::remainingText(std::optional<double> fraction) const {
    if (!fraction || !startedItem_) return std::nullopt;
    const double f = *fraction;
    if (!(f > 0.05 && f < 1)) return std::nullopt;
    const double advance = f - startedItem_->fraction;
    if (advance < minimumAdvance) return std::nullopt;
    const double elapsed = std::chrono::duration<double>(inputs_.now() - startedItem_->at).count();
    // The negated test also turns away NaN, so more than 3 seconds must have passed since the
    // baseline.
    if (!(elapsed > 3)) return std::nullopt;
    // The estimate extends the rate seen since the baseline in a straight line. Example: going
    // from 0.10 to 0.30 in 120 s is 0.20 per 120 s, so the remaining 0.70 takes 420 s, shown as
    // "~7 minutes left".
    const double remaining = (1 - f) * elapsed / advance;
    if (remaining < 60) return text("осталось меньше минуты", "less than a minute left");
    // Minutes round to the nearest whole, halves away from zero: 90 s gives 2 and 80 s gives 1,
    // shown as "~1 minute left".
    const long minutes = std::lround(remaining / 60);
    const InterfaceLanguage language = inputs_.localizer->language();
    if (language == InterfaceLanguage::english)
        return QStringLiteral("~%1 %2 left").arg(minutes).arg(minutes == 1 ? "minute" : "minutes");
    return QStringLiteral("осталось ~%1 ").arg(minutes) + qtText(pluralizeRU(minutes, "минута", "минуты", "минут"));
}

}  // namespace lorvane
