/*
 * Reveals a file by asking the FileManager1 service on the session bus to select it. When the bus
 * is not connected, or the call comes back with an error, the parent folder is opened through
 * QDesktopServices instead. The call is asynchronous, so that fallback runs later from the
 * watcher's finished signal on the event loop.
 */
#include "Lorvane/App/Desktop/Workspace.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace lorvane {

namespace {

QString qtPath(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

void openContainingFolder(const std::filesystem::path& file) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(qtPath(file.parent_path())));
}

class DesktopWorkspace : public Workspace {
public:
    void showFile(const std::filesystem::path& file) override {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            openContainingFolder(file);
            return;
        }
        QDBusMessage call =
            QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                           "org.freedesktop.FileManager1", "ShowItems");
        // ShowItems takes a list of file URIs and a startup id; the empty string sends no startup
        // id.
        call << QStringList{QUrl::fromLocalFile(qtPath(file)).toString()} << QString();
        // Asked without waiting: a missing service answers with an error, and
        // only then is the folder opened.
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [file](QDBusPendingCallWatcher* finished) {
            if (finished->isError()) openContainingFolder(file);
            // The watcher deletes itself after its one answer; the path is captured by value
            // because the caller's reference may be gone by the time the answer arrives.
            finished->deleteLater();
        });
    }
};

}  // namespace

std::shared_ptr<Workspace> makeDesktopWorkspace() { return std::make_shared<DesktopWorkspace>(); }

}  // namespace lorvane
