/*
 * Sends desktop notifications over D-Bus to the freedesktop Notifications service without
 * blocking. notify first asks for the server's capabilities. From that reply it sends Notify,
 * escaping the body only if the server reads markup. A failure at either call reaches the same
 * failed callback, and the first failure ends the chain.
 */
#include "Lorvane/App/Desktop/DesktopNotifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

namespace lorvane {

namespace {

constexpr char SERVICE[] = "org.freedesktop.Notifications";
constexpr char PATH[] = "/org/freedesktop/Notifications";
constexpr char INTERFACE[] = "org.freedesktop.Notifications";

QDBusMessage methodCall(const char* method) {
    return QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, QString::fromLatin1(method));
}

// Null callbacks are skipped, which lets callers ignore replies or errors.
void settle(const QDBusPendingCall& call, const std::function<void(const QDBusMessage&)>& answered,
            const std::function<void(const QString&)>& failed) {
    if (call.isError()) {
        if (failed) failed(call.error().message());
    } else if (answered) {
        answered(call.reply());
    }
}

// Calls without waiting; `answered` gets the reply, `failed` the error's
// message, always on a later turn of the event loop. A connection that is not
// there answers at once, without a watcher's signal, so that answer is posted.
void callAsync(const QDBusConnection& bus, const QDBusMessage& call, std::function<void(const QDBusMessage&)> answered,
               std::function<void(const QString&)> failed) {
    const QDBusPendingCall pending = bus.asyncCall(call);
    if (pending.isFinished()) {
        QTimer::singleShot(0, [pending, answered = std::move(answered), failed = std::move(failed)] {
            settle(pending, answered, failed);
        });
        return;
    }
    // The watcher has no parent; the finished handler schedules its deletion, so each pending call
    // frees its own watcher.
    auto* watcher = new QDBusPendingCallWatcher(pending);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                     [answered = std::move(answered), failed = std::move(failed)](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         settle(*finished, answered, failed);
                     });
}

// Only the three characters that start markup or an entity; everything else
// stays as the user wrote it.
QString escapedForMarkup(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar character : text) {
        if (character == u'&')
            escaped += QStringLiteral("&amp;");
        else if (character == u'<')
            escaped += QStringLiteral("&lt;");
        else if (character == u'>')
            escaped += QStringLiteral("&gt;");
        else
            escaped += character;
    }
    return escaped;
}

QDBusMessage notifyCall(const DesktopNotice& notice, bool readsMarkup) {
    QDBusMessage call = methodCall("Notify");
    // Notify's arguments come in the order the notification spec fixes: app name, replaces id 0
    // for a new notification, icon, summary, body, no actions, a hints map asking for a sound, and
    // expire timeout -1 for the server's default.
    call << notice.appName << uint(0) << QStringLiteral("com.quarnesh.lorvane") << notice.summary
         << (readsMarkup ? escapedForMarkup(notice.body) : notice.body) << QStringList()
         << QVariantMap{{QStringLiteral("sound-name"), QStringLiteral("message-new-instant")}} << int32_t(-1);
    return call;
}

}  // namespace

DesktopNotifications::DesktopNotifications(QDBusConnection bus) : bus_(std::move(bus)) {}

std::shared_ptr<DesktopNotifications> DesktopNotifications::sessionBus() {
    return std::make_shared<DesktopNotifications>(QDBusConnection::sessionBus());
}

void DesktopNotifications::notify(const DesktopNotice& notice, std::function<void(const QString&)> failed) const {
    callAsync(
        bus_, methodCall("GetCapabilities"),
        [bus = bus_, notice, failed](const QDBusMessage& reply) {
            const QStringList capabilities =
                reply.arguments().isEmpty() ? QStringList() : reply.arguments().constFirst().toStringList();
            callAsync(bus, notifyCall(notice, capabilities.contains(QStringLiteral("body-markup"))), nullptr, failed);
        },
        failed);
}

void DesktopNotifications::askServerInformation(std::function<void(const QString&)> failed) const {
    // Only failures are reported; the reply is dropped.
    callAsync(bus_, methodCall("GetServerInformation"), nullptr, std::move(failed));
}

}  // namespace lorvane
