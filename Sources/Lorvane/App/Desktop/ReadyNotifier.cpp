/*
 * Batches finished transcript records and turns each batch into one desktop notification through
 * the shared DesktopNotifications service. collect appends to the batch, while flush swaps the
 * batch out, checks the setting and builds the notice text in the current interface language.
 * Errors come back through callbacks that only log them.
 */
#include "Lorvane/App/Desktop/ReadyNotifier.h"

#include "Lorvane/App/Desktop/DesktopNotifications.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/App/Model/RecordDisplayTexts.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Settings/Settings.h"

#include <QStringList>
#include <algorithm>
#include <utility>

namespace lorvane {

namespace {

// Only the first three titles go into a multi-record body: for five records the body holds titles
// one to three, while the summary still says five.
constexpr size_t namedInBody = 3;

// One record gets a fixed summary with its display title as the body. Several get a counted
// summary, with the Russian noun form picked by pluralizeRU and the English always "recordings".
DesktopNotice readyNotice(const std::vector<TranscriptRecord>& records, InterfaceLanguage language) {
    const auto localized = [language](std::string_view russian, std::string_view english) {
        return QString::fromStdString(localizedText(russian, english, language));
    };
    DesktopNotice notice;
    notice.appName = localized("Лорвейн", "Lorvane");
    if (records.size() == 1) {
        notice.summary = localized("Расшифровка готова", "Transcript is ready");
        notice.body = QString::fromStdString(displayTitle(records.front()));
        return notice;
    }
    const auto count = static_cast<int64_t>(records.size());
    const std::string number = std::to_string(count);
    notice.summary = localized("Готово: " + number + " " + pluralizeRU(count, "запись", "записи", "записей"),
                               "Ready: " + number + " recordings");
    QStringList titles;
    for (size_t index = 0; index < std::min(records.size(), namedInBody); ++index)
        titles << QString::fromStdString(displayTitle(records[index]));
    notice.body = titles.join(QStringLiteral(" · "));
    return notice;
}

}  // namespace

ReadyNotifier::ReadyNotifier(Settings& settings, Localizer& localizer,
                             std::shared_ptr<DesktopNotifications> notifications)
    : settings_(settings), localizer_(localizer), notifications_(std::move(notifications)) {}

ReadyNotifier::~ReadyNotifier() = default;

const std::shared_ptr<ReadyNotifier>& ReadyNotifier::shared() {
    // Held through a heap pointer that is never freed, so the notifier is made once on first call
    // and is never destroyed during static destruction at exit.
    static const auto* notifier = new std::shared_ptr<ReadyNotifier>(
        std::make_shared<ReadyNotifier>(Settings::shared(), Localizer::shared(), DesktopNotifications::sessionBus()));
    return *notifier;
}

void ReadyNotifier::collect(const TranscriptRecord& record) { collected_.push_back(record); }

void ReadyNotifier::flush() {
    // Taken before anything else: a batch is never shown later, whatever happens now.
    const std::vector<TranscriptRecord> batch = std::exchange(collected_, {});
    // An empty batch or a switched-off setting drops the batch without posting; its records are
    // not kept for a later flush.
    if (batch.empty() || !settings_.notifyWhenReady()) return;
    notifications_->notify(readyNotice(batch, localizer_.language()),
                           [](const QString& error) { log("Уведомления: не отправлено — " + error.toStdString()); });
}

void ReadyNotifier::requestPermission() {
    notifications_->askServerInformation(
        [](const QString& error) { log("Уведомления: разрешение не получено — " + error.toStdString()); });
}

}  // namespace lorvane
