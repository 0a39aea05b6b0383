#include "Support/EventWait.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

namespace lorvane::testing {

void processEventsUntil(const std::function<bool()>& condition) {
    while (!condition()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // Outside an event loop, objects deleted later go only when asked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

bool processEventsPollingUntil(const std::function<bool()>& condition) {
    QTimer wake;
    wake.start(5);
    processEventsUntil(condition);
    return true;
}

}  // namespace lorvane::testing
