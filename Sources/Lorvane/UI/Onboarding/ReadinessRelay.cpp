/*
 * Gathers values under one mutex and posts at most one drain job to the main queue at a time; the
 * posted job holds a shared pointer to the relay, which keeps it alive until the job runs.
 */
#include "Lorvane/UI/Onboarding/ReadinessRelay.h"

#include "Platform/Concurrency/MainQueue.h"

namespace lorvane {

std::shared_ptr<ReadinessRelay> ReadinessRelay::create(Delivery deliver) {
    // The constructor is private, so the shared pointer is built from new rather than make_shared.
    return std::shared_ptr<ReadinessRelay>(new ReadinessRelay(std::move(deliver)));
}

void ReadinessRelay::push(const EngineReadiness& value) {
    std::lock_guard lock(mutex_);
    // The flag is set even after close, which keeps a later offerRead from enqueuing.
    received_ = true;
    enqueue(value);
}

void ReadinessRelay::offerRead(const EngineReadiness& value) {
    std::lock_guard lock(mutex_);
    if (!received_) enqueue(value);
}

void ReadinessRelay::enqueue(const EngineReadiness& value) {
    if (closed_) return;
    gathered_.push_back(value);
    if (posted_) return;
    posted_ = true;
    platform::postToMain([relay = shared_from_this()] { relay->drain(); });
}

void ReadinessRelay::drain() {
    std::vector<EngineReadiness> values;
    {
        std::lock_guard lock(mutex_);
        values.swap(gathered_);
        // posted_ is cleared before delivery, so a push made while values are being delivered
        // posts a new job.
        posted_ = false;
        // After close, the swapped-out values are discarded without delivery.
        if (closed_) return;
    }
    if (!values.empty()) deliver_(values);
}

void ReadinessRelay::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    gathered_.clear();
}

}  // namespace lorvane
