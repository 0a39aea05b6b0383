#pragma once

#include "LorvaneCore/Speech/EngineReadiness.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace lorvane {

// Carries the speech host's readiness values from the host's executor to the
// main queue, in the order the host published them. Values gather here and
// one job at a time is posted: it hands over every value gathered by the time
// it runs, so a burst of reports costs the main thread one turn, not one each,
// and the last value always arrives. After close() nothing more is handed over,
// including values already on their way.
class ReadinessRelay : public std::enable_shared_from_this<ReadinessRelay> {
public:
    using Delivery = std::function<void(const std::vector<EngineReadiness>&)>;

    // `deliver` runs on the main queue.
    static std::shared_ptr<ReadinessRelay> create(Delivery deliver);

    // From the host's observer, on any thread.
    void push(const EngineReadiness& value);
    // A value read from the host after the observer was registered: passed on
    // only when the observer has handed over nothing yet, since anything it
    // did hand over is at least as new.
    void offerRead(const EngineReadiness& value);
    // On the main thread.
    void close();

private:
    explicit ReadinessRelay(Delivery deliver) : deliver_(std::move(deliver)) {}
    // With the lock held.
    void enqueue(const EngineReadiness& value);
    void drain();

    Delivery deliver_;
    std::mutex mutex_;
    std::vector<EngineReadiness> gathered_;
    bool posted_ = false;
    bool received_ = false;
    bool closed_ = false;
};

}  // namespace lorvane
