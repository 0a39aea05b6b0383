/*
 * Tests for setWebEngineVariables, which adjusts QTWEBENGINE_CHROMIUM_FLAGS and
 * QTWEBENGINE_DISABLE_SANDBOX for a given user id. Each case sets both variables for its own scope
 * and then compares what the call leaves behind.
 */
#include "Lorvane/Shell/WebEngineStart.h"
#include "Support/TestEnvironment.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

// An unset variable comes back as nullopt, so "unset" and "empty" stay apart.
std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(WebEngineStart, TurnsTheGpuOffOnceAndTheSandboxOffOnlyForRootWhenUndecided) {
    struct Case {
        uid_t user;
        std::optional<std::string> flags, sandbox;
        std::optional<std::string> expectedFlags, expectedSandbox;
    };
    // "--disable-gpu" is appended unless that exact flag is already present;
    // "--disable-gpu-compositing" does not count. The sandbox becomes "1" only for root when
    // unset, and an explicit "0" is kept.
    const Case cases[] = {
        {0, std::nullopt, std::nullopt, "--disable-gpu", "1"},
        {1000, std::nullopt, std::nullopt, "--disable-gpu", std::nullopt},
        {0, "--lang=ru", "0", "--lang=ru --disable-gpu", "0"},
        {0, "--disable-gpu --lang=ru", std::nullopt, "--disable-gpu --lang=ru", "1"},
        {1000, "--disable-gpu-compositing", std::nullopt, "--disable-gpu-compositing --disable-gpu", std::nullopt},
    };
    for (const Case& c : cases) {
        // Each ScopedEnvironment sets or unsets its variable for one case and restores it
        // afterwards.
        testing::ScopedEnvironment flags("QTWEBENGINE_CHROMIUM_FLAGS", c.flags);
        testing::ScopedEnvironment sandbox("QTWEBENGINE_DISABLE_SANDBOX", c.sandbox);
        setWebEngineVariables(c.user);
        EXPECT_EQ(variable("QTWEBENGINE_CHROMIUM_FLAGS"), c.expectedFlags) << c.flags.value_or("(unset)");
        EXPECT_EQ(variable("QTWEBENGINE_DISABLE_SANDBOX"), c.expectedSandbox) << c.user;
    }
}

}  // namespace
}  // namespace lorvane
