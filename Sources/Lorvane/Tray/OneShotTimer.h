#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace lorvane {

// A single-shot timer that calls its function on the GUI thread when it runs
// out. start() (re)starts it; stop() cancels it, and a stopped or destroyed
// timer never calls.
class OneShotTimer {
public:
    virtual ~OneShotTimer() = default;
    virtual void start(std::chrono::milliseconds delay) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

using OneShotTimerFactory = std::function<std::unique_ptr<OneShotTimer>(std::function<void()> fire)>;

// A QTimer's.
std::unique_ptr<OneShotTimer> makeQtOneShotTimer(std::function<void()> fire);

}  // namespace lorvane
