/*
 * Posts a launcher-entry Update signal on the session bus for each show() call, with progress and
 * count tied to the application's desktop entry. It always uses the session bus and awaits no
 * reply.
 */
#include "Lorvane/App/DockTile.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

namespace lorvane {

namespace {

class LauncherEntryDockTile : public DockTile {
public:
    void show(std::optional<double> progress, const std::optional<QString>& badge) override {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) return;
        QDBusMessage signal =
            QDBusMessage::createSignal(QStringLiteral("/com/quarnesh/lorvane/LauncherEntry"),
                                       QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
        QVariantMap properties;
        // With no progress, the value sent is 0 and progress-visible is false; a badge whose text
        // is not an integer sends count 0 but stays visible.
        properties.insert(QStringLiteral("progress"), progress.value_or(0.0));
        properties.insert(QStringLiteral("progress-visible"), progress.has_value());
        properties.insert(QStringLiteral("count"), static_cast<qint64>(badge ? badge->toLongLong() : 0));
        properties.insert(QStringLiteral("count-visible"), badge.has_value());
        signal << QStringLiteral("application://com.quarnesh.lorvane.desktop") << properties;
        bus.send(signal);
    }
};

}  // namespace

std::unique_ptr<DockTile> makeLauncherEntryDockTile() { return std::make_unique<LauncherEntryDockTile>(); }

}  // namespace lorvane
