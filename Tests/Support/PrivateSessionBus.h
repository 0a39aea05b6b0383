#pragma once

#include "Platform/Process/ChildProcess.h"

#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <string>

namespace lorvane::testing {

// A session bus of the test's own: a dbus-daemon listening on a socket in the
// test HOME, started by the constructor and ended, by its pid, by the
// destructor. Nothing reaches the machine's bus. Window tests connect to it
// through named connections, so one process can hold a client and a fake
// service whose calls really cross the bus.
class PrivateSessionBus {
public:
    // Starts the daemon and waits for the address it prints; throws
    // std::runtime_error when it does not start within a few seconds.
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // The address the daemon printed ("unix:path=...,guid=...").
    const std::string& address() const { return address_; }
    pid_t pid() const { return daemon_.pid(); }

    // A new connection to this bus under a name unique to the process; it is
    // closed when the bus object goes.
    QDBusConnection connect(const QString& name);

    // An address whose socket does not exist: every connection to it fails.
    static std::string noBusAddress();

private:
    std::filesystem::path socket_;
    std::string address_;  // filled while the daemon starts, so declared before it
    platform::ChildProcess daemon_;
    QStringList connections_;
};

}  // namespace lorvane::testing
