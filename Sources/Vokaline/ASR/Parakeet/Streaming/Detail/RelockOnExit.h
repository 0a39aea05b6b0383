#pragma once

#include <mutex>

namespace vokaline::streaming {

// Locks `lock` again when the scope ends, if its owner unlocked it meanwhile
// (to run a prediction without the recognizer's lock), whether the scope ends
// normally or by an exception.
struct RelockOnExit {
    std::unique_lock<std::mutex>& lock;
    ~RelockOnExit() {
        if (!lock.owns_lock()) lock.lock();
    }
};

}  // namespace vokaline::streaming
