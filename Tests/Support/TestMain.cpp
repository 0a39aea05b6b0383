// Every test process runs in a home of its own: a fresh temporary HOME with
// its own XDG folders and a fixed time zone, removed when the process ends,
// and without the proxy variables of the shell that started it (the HTTP
// client honours them, and every server a test talks to is on 127.0.0.1).
// Tests that read CI, or that are about proxies, set or clear them themselves.
// Tests wait on conditions that servers and workers change on their own
// threads without posting a job, so the test process's run loop looks at them
// every 20 ms while idle (the program's own sleeps until a job comes).
#include "Platform/Concurrency/MainQueue.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    lorvane::testing::addTemporaryHomeEnvironment();
    platform::defaultRunLoopMainQueue().setIdleCheckInterval(std::chrono::milliseconds(20));
    return RUN_ALL_TESTS();
}
