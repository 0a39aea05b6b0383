#include "Platform/LogindActivity.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

// Test machines have no system bus (or no logind on it): the activity then
// holds nothing and fails nothing.
TEST(LogindActivity, WithoutABusItHoldsNothingQuietly) {
    lorvane::testing::ScopedEnvironment bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket");
    platform::LogindActivity activity;
    auto token = activity.begin("Lorvane обрабатывает файлы");
    ASSERT_NE(token, nullptr);
    activity.end(std::move(token));
    activity.end(nullptr);
}
