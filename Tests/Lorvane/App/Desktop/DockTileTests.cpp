#include "Lorvane/App/Desktop/DockTile.h"
#include "Support/PrivateSessionBus.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

// What dbus-monitor printed, every run of white space made one space, once
// `expected` shows in it, or all it printed by the deadline.
std::string monitorOutputWith(QProcess& monitor, const std::string& expected) {
    QString output;
    const QDeadlineTimer deadline(5000);
    while (!output.simplified().contains(QString::fromStdString(expected)) && !deadline.hasExpired()) {
        monitor.waitForReadyRead(100);
        output += QString::fromUtf8(monitor.readAllStandardOutput());
    }
    return output.simplified().toStdString();
}

TEST(LauncherEntryDockTile, SendsOneUpdateWithTheBarAndTheBadgeInTheirTypes) {
    testing::PrivateSessionBus bus;
    bus.connect(QStringLiteral("dock-tile-sender"));
    QProcess monitor;
    monitor.start(QStringLiteral("dbus-monitor"),
                  {QStringLiteral("--address"), QString::fromStdString(bus.address()),
                   QStringLiteral("type='signal',interface='com.canonical.Unity.LauncherEntry'")});
    ASSERT_TRUE(monitor.waitForStarted());
    // The monitor has given up its own name once it listens.
    ASSERT_NE(monitorOutputWith(monitor, "NameLost").find("NameLost"), std::string::npos);

    const auto tile = makeLauncherEntryDockTile(QStringLiteral("dock-tile-sender"));
    tile->show(0.25, QStringLiteral("3"));
    const std::string last = "string \"progress-visible\" variant boolean true";
    std::string update = monitorOutputWith(monitor, last);
    // Time for a second signal, were one sent.
    monitor.waitForReadyRead(200);
    update += QString::fromUtf8(monitor.readAllStandardOutput()).simplified().toStdString();
    monitor.kill();
    monitor.waitForFinished();

    EXPECT_NE(update.find("member=Update string \"application://com.quarnesh.lorvane.desktop\""), std::string::npos)
        << update;
    for (const char* entry :
         {"string \"progress\" variant double 0.25", "string \"progress-visible\" variant boolean true",
          "string \"count\" variant int64 3", "string \"count-visible\" variant boolean true"})
        EXPECT_NE(update.find(entry), std::string::npos) << entry << "\n" << update;
    const auto first = update.find("member=Update");
    EXPECT_EQ(update.find("member=Update", first + 1), std::string::npos) << "one signal only";
}

}  // namespace
}  // namespace lorvane
