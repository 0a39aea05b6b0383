/*
 * Drives the launcher tile by broadcasting a launcher-entry Update signal on D-Bus for each show()
 * call; nothing is kept between calls except the connection name, and no reply is awaited. An
 * empty name picks the session bus; any other name picks an already opened connection of that
 * name.
 */
#include "Lorvane/App/Desktop/DockTile.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

namespace lorvane {

namespace {

class LauncherEntryDockTile : public DockTile {
public:
    explicit LauncherEntryDockTile(QString connectionName) : connectionName_(std::move(connectionName)) {}

    // With no progress, the value sent is 0 and progress-visible is false. The badge text is
    // parsed as an integer, so "12" sends count 12, while text that is not a number sends 0 and
    // count-visible stays true.
    void show(std::optional<double> progress, const std::optional<QString>& badge) override {
        QDBusConnection bus =
            connectionName_.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(connectionName_);
        if (!bus.isConnected()) return;
        QDBusMessage signal =
            QDBusMessage::createSignal(QStringLiteral("/com/quarnesh/lorvane/LauncherEntry"),
                                       QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
        QVariantMap properties;
        properties.insert(QStringLiteral("progress"), progress.value_or(0.0));
        properties.insert(QStringLiteral("progress-visible"), progress.has_value());
        properties.insert(QStringLiteral("count"), static_cast<qint64>(badge ? badge->toLongLong() : 0));
        properties.insert(QStringLiteral("count-visible"), badge.has_value());
        signal << QStringLiteral("application://com.quarnesh.lorvane.desktop") << properties;
        bus.send(signal);
    }

private:
    QString connectionName_;
};

}  // namespace

std::unique_ptr<DockTile> makeLauncherEntryDockTile(const QString& connectionName) {
    return std::make_unique<LauncherEntryDockTile>(connectionName);
}

}  // namespace lorvane
