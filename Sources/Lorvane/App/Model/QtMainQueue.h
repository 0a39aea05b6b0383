#pragma once

#include "Platform/Concurrency/MainQueue.h"

#include <functional>
#include <memory>

class QObject;

namespace lorvane {

// The main queue of the windowed program: every job runs on the GUI thread as
// a queued call of the Qt event loop, in the order the jobs were posted, from
// whichever thread posted them. Engine code keeps posting through
// platform::postToMain and never sees Qt.
class QtMainQueue : public platform::MainQueue {
public:
    // Made on the GUI thread, after the QApplication.
    QtMainQueue();
    ~QtMainQueue() override;

    void post(std::function<void()> job) override;

    // Makes a bridge the process's main queue. The jobs that were waiting in
    // the default run-loop queue run first, on the GUI thread, in their order;
    // one posted there by a thread that raced the switch runs before the next
    // job of the bridge.
    static std::shared_ptr<QtMainQueue> install();

private:
    // Lives on the GUI thread; queued calls are delivered through it.
    std::unique_ptr<QObject> receiver_;
};

}  // namespace lorvane
