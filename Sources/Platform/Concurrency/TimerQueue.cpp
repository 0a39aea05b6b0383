#include "Platform/Concurrency/TimerQueue.h"

#include "Platform/Log/Diagnostics.h"

#include <exception>
#include <string>

namespace platform {

namespace {

// `seconds` from `now`, or the clock's last instant when that lies beyond it.
TimerQueue::Clock::time_point dueAfter(TimerQueue::Clock::time_point now, double seconds) {
    using Clock = TimerQueue::Clock;
    const std::chrono::duration<double> wanted(seconds > 0 ? seconds : 0);
    const std::chrono::duration<double> room = Clock::time_point::max() - now;
    if (wanted >= room) return Clock::time_point::max();
    return now + std::chrono::duration_cast<Clock::duration>(wanted);
}

}  // namespace

TimerQueue::TimerQueue() : thread_([this](std::stop_token stop) { serve(std::move(stop)); }) {}

TimerQueue::~TimerQueue() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    // The calls that never started go here, after the thread.
}

TimerQueue& TimerQueue::shared() {
    static TimerQueue queue;
    return queue;
}

TimerQueue::Ticket TimerQueue::schedule(double seconds, Call call) {
    std::lock_guard lock(mutex_);
    const Ticket ticket{dueAfter(Clock::now(), seconds), ++scheduled_};
    calls_.emplace(ticket, std::move(call));
    changed_.notify_one();
    return ticket;
}

void TimerQueue::cancel(const Ticket& ticket) {
    std::map<Ticket, Call>::node_type dropped;
    std::lock_guard lock(mutex_);
    dropped = calls_.extract(ticket);
    // The call goes after the lock: what it holds may cancel others as it goes.
}

void TimerQueue::serve(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (calls_.empty()) {
            changed_.wait(lock, stop, [&] { return !calls_.empty(); });
            continue;
        }
        const Ticket first = calls_.begin()->first;
        if (Clock::now() < first.due) {
            // Woken early by a call scheduled before it (or a cancel), it looks again.
            const auto replaced = [&] { return calls_.empty() || calls_.begin()->first != first; };
            if (first.due == Clock::time_point::max())
                changed_.wait(lock, stop, replaced);
            else
                changed_.wait_until(lock, stop, first.due, replaced);
            continue;
        }
        auto due = calls_.extract(calls_.begin());
        lock.unlock();
        try {
            due.mapped()();
        } catch (const std::exception& error) {
            reportDiagnostic(std::string("timer queue: a call failed: ") + error.what());
        } catch (...) {
            reportDiagnostic("timer queue: a call failed");
        }
        due = {};
        lock.lock();
    }
}

}  // namespace platform
