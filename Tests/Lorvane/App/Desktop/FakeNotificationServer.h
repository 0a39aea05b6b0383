#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QVariantMap>
#include <chrono>
#include <optional>
#include <vector>

namespace lorvane::testing {

// A desktop notification service of the test's own: it takes the name
// org.freedesktop.Notifications on the connection it is given (a second
// connection to a private bus, so that calls really cross the bus), records
// every Notify and answers GetCapabilities with `capabilities` and
// GetServerInformation with a fixed name. Every answer can be held back for
// `answerDelay`, sent from a timer so the event loop keeps turning.
class FakeNotificationServer : public QDBusVirtualObject {
public:
    struct Notice {
        QString appName;
        uint replacesId = 0;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
    };

    explicit FakeNotificationServer(QDBusConnection connection);
    ~FakeNotificationServer() override;

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
    QString introspect(const QString& path) const override;

    QStringList capabilities{QStringLiteral("body"), QStringLiteral("sound")};
    std::chrono::milliseconds answerDelay{0};
    // Set: Notify answers with this error message.
    std::optional<QString> notifyError;

    std::vector<Notice> notices;
    int serverInformationRequests = 0;

private:
    QDBusConnection connection_;
};

}  // namespace lorvane::testing
