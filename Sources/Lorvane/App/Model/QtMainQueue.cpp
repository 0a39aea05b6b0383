#include "Lorvane/App/Model/QtMainQueue.h"

#include <QMetaObject>
#include <QObject>

namespace lorvane {

namespace {

void runStragglersOfTheDefaultQueue() { platform::defaultRunLoopMainQueue().drain(); }

}  // namespace

QtMainQueue::QtMainQueue() : receiver_(std::make_unique<QObject>()) {}

QtMainQueue::~QtMainQueue() = default;

void QtMainQueue::post(std::function<void()> job) {
    // Qt keeps posted events of one receiver in the order they were posted,
    // whichever thread posted them.
    QMetaObject::invokeMethod(
        receiver_.get(),
        [job = std::move(job)] {
            runStragglersOfTheDefaultQueue();
            job();
        },
        Qt::QueuedConnection);
}

std::shared_ptr<QtMainQueue> QtMainQueue::install() {
    auto queue = std::make_shared<QtMainQueue>();
    platform::installMainQueue(queue);
    // Queued before anything posted through the bridge, so what waited runs first.
    queue->post([] {});
    return queue;
}

}  // namespace lorvane
