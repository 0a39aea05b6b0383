#pragma once

#include <functional>

namespace lorvane::testing {

// Runs `body` in a fresh run of this test binary that runs only the current
// test (from its start up to this call, then `body`), so what earlier tests
// left in this process (the heap's state, once-per-process work, assigned
// defaults) cannot sway it. The body's failures fail the current test, with
// their messages.
void runInFreshProcess(const std::function<void()>& body);

}  // namespace lorvane::testing
