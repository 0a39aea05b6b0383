/*
 * Serves the desktop notification interface at a fixed object path as a virtual object on the
 * connection it is given. The constructor registers the object and takes the service name,
 * handleMessage turns each call into a recorded notice or a canned reply, and the destructor gives
 * both back. No reply is sent from inside handleMessage. Each one goes out from a single-shot
 * timer, so even with no delay the caller gets its answer only after the event loop turns.
 */
#include "FakeNotificationServer.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QTimer>
#include <stdexcept>

namespace lorvane::testing {

namespace {

constexpr char NAME[] = "org.freedesktop.Notifications";
constexpr char PATH[] = "/org/freedesktop/Notifications";

// Unpacks a Notify call's eight arguments in their wire order, and throws on any other count.
// hints arrive as a D-Bus argument rather than a map, so qdbus_cast is needed to read them.
FakeNotificationServer::Notice noticeOf(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    if (arguments.size() != 8) throw std::invalid_argument("Notify takes eight arguments");
    FakeNotificationServer::Notice notice;
    notice.appName = arguments[0].toString();
    notice.replacesId = arguments[1].toUInt();
    notice.icon = arguments[2].toString();
    notice.summary = arguments[3].toString();
    notice.body = arguments[4].toString();
    notice.actions = arguments[5].toStringList();
    notice.hints = qdbus_cast<QVariantMap>(arguments[6]);
    notice.expireTimeout = arguments[7].toInt();
    return notice;
}

}  // namespace

FakeNotificationServer::FakeNotificationServer(QDBusConnection connection) : connection_(std::move(connection)) {
    // The object is registered before the name is taken, so once a client can resolve the name,
    // calls to the path already reach handleMessage. If either step fails, the constructor throws.
    if (!connection_.registerVirtualObject(PATH, this) || !connection_.registerService(NAME))
        throw std::runtime_error("the fake notification service could not take its name");
}

FakeNotificationServer::~FakeNotificationServer() {
    connection_.unregisterService(NAME);
    connection_.unregisterObject(PATH);
}

// Returns false for any other interface or member, so the message counts as not handled here.
bool FakeNotificationServer::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    if (message.interface() != QLatin1String(NAME)) return false;
    QDBusMessage reply;
    const QString member = message.member();
    // Notify is taken only with this exact signature; a mismatched call falls through to the final
    // else and goes unhandled. The reply id is the number of notices so far, so the first Notify
    // gets 1 and the second gets 2.
    if (member == QLatin1String("Notify") && message.signature() == QLatin1String("susssasa{sv}i")) {
        notices.push_back(noticeOf(message));
        reply = notifyError
                    ? message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"), *notifyError)
                    : message.createReply(QVariant::fromValue(uint(notices.size())));
    } else if (member == QLatin1String("GetCapabilities")) {
        reply = message.createReply(capabilities);
    } else if (member == QLatin1String("GetServerInformation")) {
        ++serverInformationRequests;
        reply = message.createReply(QVariantList{QStringLiteral("Fake notifications"), QStringLiteral("Lorvane tests"),
                                                 QStringLiteral("1.0"), QStringLiteral("1.2")});
    } else {
        return false;
    }
    // connection and reply are captured by value, so the lambda still holds them after this call
    // returns.
    QTimer::singleShot(answerDelay, [connection, reply] { connection.send(reply); });
    return true;
}

QString FakeNotificationServer::introspect(const QString&) const { return {}; }

}  // namespace lorvane::testing
