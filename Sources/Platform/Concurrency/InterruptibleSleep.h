#pragma once

#include <stop_token>

namespace platform {

// Sleeps for the given time unless a stop is requested first, which wakes it
// at once. Returns whether it slept the whole time.
bool sleepUnlessStopped(double seconds, std::stop_token stop);

}  // namespace platform
