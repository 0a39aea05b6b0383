#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

// Calls run at a later time, all of them on one thread of the queue's own, so
// a timer costs no thread of its own. Calls run one at a time, by their time,
// those due at the same time in the order they were scheduled; a call that
// takes long delays the ones after it. Destroying a queue (the shared one at
// exit) drops the calls that have not started and waits for the one running.
namespace platform {

class TimerQueue {
public:
    using Call = std::function<void()>;
    using Clock = std::chrono::steady_clock;

    // A scheduled call, for cancelling it.
    struct Ticket {
        Clock::time_point due;
        std::uint64_t number = 0;
        friend auto operator<=>(const Ticket&, const Ticket&) = default;
    };

    TimerQueue();
    ~TimerQueue();
    TimerQueue(const TimerQueue&) = delete;
    TimerQueue& operator=(const TimerQueue&) = delete;

    // The process-wide queue, made (with its thread) on first use.
    static TimerQueue& shared();

    // Runs `call` once `seconds` have passed (a time beyond the clock's reach
    // never comes). An exception the call throws is reported through the
    // platform diagnostics.
    Ticket schedule(double seconds, Call call);
    // Drops the call unless it has started; never waits for a running one,
    // so a call may cancel itself or others.
    void cancel(const Ticket& ticket);

private:
    void serve(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::map<Ticket, Call> calls_;
    std::uint64_t scheduled_ = 0;
    std::jthread thread_;  // last: it starts once everything above is made
};

}  // namespace platform
