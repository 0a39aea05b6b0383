#include "Support/EventWait.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>

namespace lorvane::testing {

void processEventsUntil(const std::function<bool()>& condition) {
    while (!condition()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // Outside an event loop, objects deleted later go only when asked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace lorvane::testing
