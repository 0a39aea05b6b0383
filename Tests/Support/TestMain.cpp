// Every test process runs in a home of its own: a fresh temporary HOME with
// its own XDG folders and a fixed time zone, removed when the process ends,
// and without the proxy variables of the shell that started it (the HTTP
// client honours them, and every server a test talks to is on 127.0.0.1).
// Tests that read CI, or that are about proxies, set or clear them themselves.
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    lorvane::testing::addTemporaryHomeEnvironment();
    return RUN_ALL_TESTS();
}
