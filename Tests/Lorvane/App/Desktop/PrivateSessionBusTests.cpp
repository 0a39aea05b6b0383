/*
 * Checks three things about the private bus. A name registered on one connection must be visible
 * to a query from another. The daemon process must be gone once the bus object leaves scope. The
 * bus's no-bus address must refuse connections.
 */
#include "Support/PrivateSessionBus.h"

#include <QDBusConnectionInterface>
#include <cerrno>
#include <csignal>

#include <gtest/gtest.h>

namespace lorvane::testing {
namespace {

TEST(PrivateSessionBus, CarriesCallsBetweenTwoConnectionsAndEndsWithItsObject) {
    pid_t daemon = -1;
    {
        PrivateSessionBus bus;
        daemon = bus.pid();
        EXPECT_EQ(bus.address().rfind("unix:path=", 0), 0u) << bus.address();
        QDBusConnection service = bus.connect("bus-test-service");
        QDBusConnection client = bus.connect("bus-test-client");
        ASSERT_TRUE(service.isConnected());
        ASSERT_TRUE(service.registerService("org.example.BusTest"));
        const QDBusReply<bool> owned = client.interface()->isServiceRegistered("org.example.BusTest");
        ASSERT_TRUE(owned.isValid()) << owned.error().message().toStdString();
        EXPECT_TRUE(owned.value());
    }
    // Signal 0 only probes for the process. Failing with ESRCH shows the daemon pid no longer
    // exists after the bus was destroyed.
    EXPECT_EQ(::kill(daemon, 0), -1);
    EXPECT_EQ(errno, ESRCH);

    const QDBusConnection nowhere =
        QDBusConnection::connectToBus(QString::fromStdString(PrivateSessionBus::noBusAddress()), "bus-test-nowhere");
    EXPECT_FALSE(nowhere.isConnected());
    // Drops the failed named connection so its name is free again.
    QDBusConnection::disconnectFromBus("bus-test-nowhere");
}

}  // namespace
}  // namespace lorvane::testing
