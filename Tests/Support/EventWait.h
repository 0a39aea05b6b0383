#pragma once

#include <functional>

namespace lorvane::testing {

// Runs the GUI thread's event loop until `condition` holds, asleep between
// events. What a test waits for reaches this thread as an event (a call queued
// from another thread, a timer, a window system event), so the wait lasts as
// long as that takes and never gives up on a clock of its own: a wait that
// never ends is a hang, ended by the test runner's time limit.
void processEventsUntil(const std::function<bool()>& condition);

// The same for a condition that another thread may make true without posting
// anything here (a server's request log, a worker's counter): a timer wakes the
// loop every few milliseconds to look again. Still no time limit of its own.
// Returns true, so that a caller can keep it inside an assertion.
bool processEventsPollingUntil(const std::function<bool()>& condition);

}  // namespace lorvane::testing
