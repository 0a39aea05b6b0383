#pragma once

#include <QDBusConnection>
#include <QString>
#include <functional>
#include <memory>

namespace lorvane {

// What one desktop notification says: the program's name in the interface
// language, a title and a plain-text body.
struct DesktopNotice {
    QString appName;
    QString summary;
    QString body;
};

// The desktop's notification service (org.freedesktop.Notifications at
// /org/freedesktop/Notifications) over one D-Bus connection. Every call is
// asynchronous: it returns at once and its answer arrives later on the GUI
// thread's event loop, so a slow or missing service never holds the window.
// A call that fails hands the D-Bus error's message to `failed`; success is
// not reported. Lives on the GUI thread.
class DesktopNotifications {
public:
    explicit DesktopNotifications(QDBusConnection bus);

    // Over the session bus.
    static std::shared_ptr<DesktopNotifications> sessionBus();

    // Asks the service what it can do, then posts the notice as a new
    // notification with the program's icon, the default sound and the
    // service's own timeout; the body's "&", "<" and ">" are escaped when the
    // service reads markup in bodies.
    void notify(const DesktopNotice& notice, std::function<void(const QString& error)> failed) const;

    // Asks the service for its name and version, which tells whether one
    // answers at all; desktops have no permission prompt of their own.
    void askServerInformation(std::function<void(const QString& error)> failed) const;

private:
    QDBusConnection bus_;
};

}  // namespace lorvane
