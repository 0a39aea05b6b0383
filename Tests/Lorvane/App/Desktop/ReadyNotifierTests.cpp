/*
 * Drives ReadyNotifier through DesktopNotifications across a private bus to FakeNotificationServer
 * on a second connection, and checks what reaches the service. Each flush should post one notice,
 * with its summary and body in the language set at flush time. The body is escaped only for a
 * service that reads markup. Errors and a missing service or bus become log lines. A slow service
 * must never stall the event loop. Members are built in declaration order, so the server holds the
 * name before the notifier exists.
 */
#include "FakeNotificationServer.h"
#include "Lorvane/App/Desktop/DesktopNotifications.h"
#include "Lorvane/App/Desktop/ReadyNotifier.h"
#include "Lorvane/App/Model/AppModelFixture.h"
#include "Lorvane/App/Model/Localizer.h"
#include "LorvaneCore/Log/Logger.h"
#include "Support/ApplicationStoresTest.h"
#include "Support/EventWait.h"
#include "Support/PrivateSessionBus.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <memory>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using namespace std::chrono_literals;
using testing::FakeNotificationServer;
using testing::PrivateSessionBus;
using testing::recordNamed;

// The notifier over settings in a temporary folder, talking across a private
// bus to the fake service on a second connection.
class ReadyNotifierTest : public testing::ApplicationStoresTest {
protected:
    // Every test starts with the setting on; the drop test turns it off itself.
    ReadyNotifierTest() { settings.setNotifyWhenReady(true); }

    bool waitFor(const std::function<bool()>& condition) { return testing::processEventsPollingUntil(condition); }
    // The notifier's log lines so far.
    std::vector<std::string> notifierLines() const {
        std::vector<std::string> lines;
        for (const std::string& line : logged.messages())
            if (line.rfind("Уведомления:", 0) == 0) lines.push_back(line);
        return lines;
    }
    // The first of the notifier's log lines that starts with `prefix`, waiting for it a while.
    std::optional<std::string> loggedLine(const std::string& prefix) {
        std::optional<std::string> found;
        // Polls until some line matches. If several lines match in one poll, the last one is kept,
        // since found is overwritten on each match.
        waitFor([&] {
            for (const std::string& line : notifierLines())
                if (line.rfind(prefix, 0) == 0) found = line;
            return found.has_value();
        });
        return found;
    }

    LogCapture logged;
    Localizer localizer{settings};
    PrivateSessionBus bus;
    QDBusConnection serviceConnection = bus.connect("notifier-test-service");
    QDBusConnection clientConnection = bus.connect("notifier-test-client");
    // Declared after the two connections it uses, so it is destroyed before them.
    std::unique_ptr<FakeNotificationServer> server = std::make_unique<FakeNotificationServer>(serviceConnection);
    std::unique_ptr<ReadyNotifier> notifier =
        std::make_unique<ReadyNotifier>(settings, localizer, std::make_shared<DesktopNotifications>(clientConnection));
};

TEST_F(ReadyNotifierTest, PostsOneNoticePerBatchInTheLanguageOfTheFlush) {
    const struct {
        std::vector<std::string> names;
        InterfaceLanguage language;  // switched to after collecting, before the flush
        QString summary;
        QString body;
    } cases[] = {
        {{"Планёрка.m4a"}, InterfaceLanguage::russian, "Расшифровка готова", "Планёрка.m4a"},
        {{"standup.m4a"}, InterfaceLanguage::english, "Transcript is ready", "standup.m4a"},
        {{"a.m4a", "b.m4a", "c.m4a", "d.m4a"}, InterfaceLanguage::russian, "Готово: 4 записи", "a.m4a · b.m4a · c.m4a"},
        {{"a.m4a", "b.m4a", "c.m4a", "d.m4a"},
         InterfaceLanguage::english,
         "Ready: 4 recordings",
         "a.m4a · b.m4a · c.m4a"},
        {std::vector<std::string>(11, "x.m4a"), InterfaceLanguage::russian, "Готово: 11 записей",
         "x.m4a · x.m4a · x.m4a"},
        {std::vector<std::string>(21, "y.m4a"), InterfaceLanguage::russian, "Готово: 21 запись",
         "y.m4a · y.m4a · y.m4a"},
        {{"two.m4a", "two.m4a"}, InterfaceLanguage::english, "Ready: 2 recordings", "two.m4a · two.m4a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.summary.toStdString());
        // Collects under the other language, so a summary in c.language shows the text is chosen
        // at flush time, not at collect time.
        localizer.setLanguage(c.language == InterfaceLanguage::english ? InterfaceLanguage::russian
                                                                       : InterfaceLanguage::english);
        const TranscriptRecord same = recordNamed(c.names.front());
        // The first name always reuses one record object. The last case passes that same record
        // twice and still expects "2 recordings", so equal records are not merged.
        for (const std::string& name : c.names) notifier->collect(name == c.names.front() ? same : recordNamed(name));
        localizer.setLanguage(c.language);
        // Clearing right before the flush leaves only this case's notice to count.
        server->notices.clear();

        notifier->flush();
        EXPECT_TRUE(notifier->collected().empty());
        // The Notify call reaches the service asynchronously over the bus, so the test waits for
        // it.
        ASSERT_TRUE(waitFor([&] { return server->notices.size() == 1; }));
        const FakeNotificationServer::Notice& notice = server->notices.front();
        EXPECT_EQ(notice.summary, c.summary);
        EXPECT_EQ(notice.body, c.body);
        // The application name follows the flush language too.
        EXPECT_EQ(notice.appName, c.language == InterfaceLanguage::english ? "Lorvane" : "Лорвейн");
        EXPECT_EQ(notice.replacesId, 0u);
        EXPECT_EQ(notice.icon, "com.quarnesh.lorvane");
        EXPECT_TRUE(notice.actions.isEmpty());
        EXPECT_EQ(notice.hints, (QVariantMap{{"sound-name", "message-new-instant"}}));
        EXPECT_EQ(notice.expireTimeout, -1);
    }
    // After a short wait there is still exactly one notice from the last case, and no log lines,
    // since every call succeeded.
    QTest::qWait(50);
    EXPECT_EQ(server->notices.size(), 1u);
    EXPECT_TRUE(notifierLines().empty());
}

TEST_F(ReadyNotifierTest, ABatchFlushedWhileTheSettingIsOffIsDroppedForGood) {
    // With the setting off, the flush empties the batch without sending anything.
    settings.setNotifyWhenReady(false);
    notifier->collect(recordNamed("first.m4a"));
    notifier->collect(recordNamed("second.m4a"));
    notifier->flush();
    EXPECT_TRUE(notifier->collected().empty());

    settings.setNotifyWhenReady(true);
    notifier->flush();  // nothing left to tell
    notifier->collect(recordNamed("third.m4a"));
    notifier->flush();
    ASSERT_TRUE(waitFor([&] { return !server->notices.empty(); }));
    QTest::qWait(50);
    ASSERT_EQ(server->notices.size(), 1u);
    // The single-record Russian summary and a body of "third.m4a" alone show the dropped batch
    // never came back.
    EXPECT_EQ(server->notices[0].summary, "Расшифровка готова");
    EXPECT_EQ(server->notices[0].body, "third.m4a");
}

TEST_F(ReadyNotifierTest, EscapesTheBodyOnlyForAServiceThatReadsMarkup) {
    const std::string title = "Q&A <итоги> \"1\"";
    for (const bool markup : {false, true}) {
        SCOPED_TRACE(markup ? "markup" : "plain");
        server->notices.clear();
        // The notifier learns from GetCapabilities whether the service reads markup.
        server->capabilities = markup ? QStringList{"body", "body-markup"} : QStringList{"body"};
        notifier->collect(recordNamed(title));
        notifier->flush();
        ASSERT_TRUE(waitFor([&] { return server->notices.size() == 1; }));
        // Only &, < and > are escaped; the double quotes pass through unchanged.
        EXPECT_EQ(server->notices[0].body, markup ? "Q&amp;A &lt;итоги&gt; \"1\"" : QString::fromStdString(title));
    }
}

TEST_F(ReadyNotifierTest, FailuresAreOnlyLogged) {
    // The service answers with an error.
    server->notifyError = "уведомления выключены";
    notifier->collect(recordNamed("a.m4a"));
    notifier->flush();
    // The service's error text is copied verbatim into the log line after the prefix.
    EXPECT_EQ(loggedLine("Уведомления:"), "Уведомления: не отправлено — уведомления выключены");

    // No service on the bus: the bus's own words.
    server.reset();
    notifier->collect(recordNamed("b.m4a"));
    notifier->flush();
    const auto unknown = loggedLine("Уведомления: не отправлено — The name");
    ASSERT_TRUE(unknown.has_value());
    EXPECT_NE(unknown->find("org.freedesktop.Notifications"), std::string::npos) << *unknown;
    // A send that failed still empties the batch.
    EXPECT_TRUE(notifier->collected().empty());

    notifier->requestPermission();
    EXPECT_TRUE(loggedLine("Уведомления: разрешение не получено — The name").has_value());

    // No bus at all.
    QDBusConnection nowhere =
        QDBusConnection::connectToBus(QString::fromStdString(PrivateSessionBus::noBusAddress()), "notifier-nowhere");
    // A notifier over a connection that never connected. Both calls still return and each one logs
    // a line.
    ReadyNotifier lonely(settings, localizer, std::make_shared<DesktopNotifications>(nowhere));
    const size_t before = notifierLines().size();
    lonely.collect(recordNamed("c.m4a"));
    lonely.flush();
    lonely.requestPermission();
    // Exactly two new lines: first the failed send, then the failed permission request.
    ASSERT_TRUE(waitFor([&] { return notifierLines().size() == before + 2; }));
    const auto lines = notifierLines();
    EXPECT_EQ(lines[before].rfind("Уведомления: не отправлено — ", 0), 0u) << lines[before];
    EXPECT_EQ(lines[before + 1].rfind("Уведомления: разрешение не получено — ", 0), 0u) << lines[before + 1];
    QDBusConnection::disconnectFromBus("notifier-nowhere");
    // No line uses the word for a refusal; failures are only logged as not sent or not granted.
    for (const std::string& line : notifierLines()) EXPECT_EQ(line.find("отказал"), std::string::npos) << line;
}

TEST_F(ReadyNotifierTest, AskingForPermissionAsksTheServiceAndLogsNothingWhenItAnswers) {
    // The permission request shows up at the service as a GetServerInformation call. Answering it
    // successfully logs nothing.
    notifier->requestPermission();
    ASSERT_TRUE(waitFor([&] { return server->serverInformationRequests == 1; }));
    QTest::qWait(50);
    EXPECT_TRUE(notifierLines().empty());
}

TEST_F(ReadyNotifierTest, ASlowServiceNeverHoldsTheEventLoop) {
    // Every reply, including the capabilities the notifier asks for first, is held back for two
    // seconds.
    server->answerDelay = 2s;
    notifier->collect(recordNamed("slow.m4a"));
    QElapsedTimer clock;
    clock.start();
    notifier->flush();
    notifier->requestPermission();
    // Both calls return well under 200 ms even though their answers are two seconds away, so
    // neither waits for a reply.
    EXPECT_LT(clock.elapsed(), 200);

    // A probe that notes the longest pause between turns of the event loop.
    qint64 longestPause = 0;
    QElapsedTimer sinceTurn;
    sinceTurn.start();
    QTimer probe;
    probe.setInterval(10);
    // Each tick of a 10 ms timer records the time since the previous tick. A blocked loop would
    // show as one long gap.
    QObject::connect(&probe, &QTimer::timeout, [&] { longestPause = std::max(longestPause, sinceTurn.restart()); });
    probe.start();
    ASSERT_TRUE(waitFor([&] { return server->notices.size() == 1 && server->serverInformationRequests == 1; }));
    // The Notify is sent only after the delayed capabilities reply, so the notice cannot arrive
    // before about two seconds. 1900 leaves slack for timer jitter.
    EXPECT_GE(clock.elapsed(), 1900);  // the capabilities came late, and the notice after them
    // Gaps under 500 ms throughout the two-second wait show the loop kept turning.
    EXPECT_LT(longestPause, 500);
}

}  // namespace
}  // namespace lorvane
