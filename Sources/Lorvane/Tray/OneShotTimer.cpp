/*
 * Backs the OneShotTimer interface with a QTimer that fires once, so tray code can take its timers
 * from a factory.
 */
#include "Lorvane/Tray/OneShotTimer.h"

#include <QTimer>

namespace lorvane {

namespace {

class QtOneShotTimer : public OneShotTimer {
public:
    explicit QtOneShotTimer(std::function<void()> fire) {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        // The timer itself is the connection's context, so destroying the wrapper destroys the
        // connection, and the function can no longer be called.
        QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(fire));
    }
    void start(std::chrono::milliseconds delay) override { timer_.start(delay); }
    void stop() override { timer_.stop(); }
    bool isActive() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};

}  // namespace

std::unique_ptr<OneShotTimer> makeQtOneShotTimer(std::function<void()> fire) {
    return std::make_unique<QtOneShotTimer>(std::move(fire));
}

}  // namespace lorvane
