#include "Platform/Concurrency/InterruptibleSleep.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

bool sleepUnlessStopped(double seconds, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any condition;
    std::unique_lock lock(mutex);
    // Nothing notifies the condition: it wakes on time-out or on the stop request.
    condition.wait_for(lock, stop, std::chrono::duration<double>(seconds), [] { return false; });
    return !stop.stop_requested();
}

}  // namespace platform
