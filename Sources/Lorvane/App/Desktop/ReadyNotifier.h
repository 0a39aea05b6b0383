#pragma once

#include "LorvaneCore/Library/TranscriptRecord.h"

#include <memory>
#include <vector>

namespace lorvane {

class DesktopNotifications;
class Localizer;
class Settings;

// Tells the user, in one desktop notification per batch, that recordings
// finished in the background. The application collects each finished record
// and flushes once the queue has run dry; the notification goes out only when
// the user has asked for it (Settings::notifyWhenReady), in the interface
// language of the moment of the flush. Failures are only logged: the queue
// and the library never hear of them. Lives on the GUI thread.
class ReadyNotifier {
public:
    ReadyNotifier(Settings& settings, Localizer& localizer, std::shared_ptr<DesktopNotifications> notifications);
    virtual ~ReadyNotifier();
    ReadyNotifier(const ReadyNotifier&) = delete;
    ReadyNotifier& operator=(const ReadyNotifier&) = delete;

    // The program's notifier over the shared settings, the shared localizer
    // and the session bus, made on first use and never released.
    static const std::shared_ptr<ReadyNotifier>& shared();

    // Adds one record to the batch; the same record twice counts twice.
    virtual void collect(const TranscriptRecord& record);
    // Empties the batch first, then, when the setting is on and the batch was
    // not empty, posts one notification for it: "Расшифровка готова" with the
    // record's display title for one, "Готово: N записей" with the first three
    // titles joined by " · " for more.
    virtual void flush();
    // Asks the notification service whether it answers; called when the user
    // switches the setting on. A failure is logged.
    virtual void requestPermission();

    const std::vector<TranscriptRecord>& collected() const { return collected_; }

protected:
    std::vector<TranscriptRecord> collected_;

private:
    Settings& settings_;
    Localizer& localizer_;
    std::shared_ptr<DesktopNotifications> notifications_;
};

}  // namespace lorvane
