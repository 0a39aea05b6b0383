#pragma once

#include "Lorvane/UI/Onboarding/OnboardingServices.h"
#include "Lorvane/UI/Onboarding/TelegramStep.h"
#include "Lorvane/UI/Settings/SettingsTabsFixture.h"
#include "LorvaneCore/Speech/SpeechEngineHost.h"

#include <QObject>
#include <QUrl>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lorvane::testing {

// Catches the links the desktop is asked to open over https, instead of a browser.
class OpenedLinks : public QObject {
    Q_OBJECT

public:
    OpenedLinks();
    ~OpenedLinks() override;

    std::vector<QUrl> urls;

public slots:
    void open(const QUrl& url);
};

// The Telegram page of the first-run flow over the settings tabs' world: the
// real bot on the fake Bot API server and the model on it. The flow stands at
// the page's step, and the page's advance stores the step it is given, as the
// root view does.
class TelegramStepTest : public SettingsTabsTest {
protected:
    TelegramStepTest();

    OnboardingServices onboardingServices();
    // The page, shown in a window of the flow's size.
    std::unique_ptr<TelegramStep> makeStep();
    // The bot runs as "mybot" with these chats (id, name) waiting in order; then the page shows.
    std::unique_ptr<TelegramStep> stepWithWriters(const std::vector<std::pair<int64_t, std::string>>& writers);
    // Waits for the page to show `page`.
    bool waitForPage(TelegramStep& step, TelegramStep::Page page);
    // Whether the server was asked to send the chat a text holding `part`.
    bool wasSent(int64_t chat, const std::string& part) const;
    // Confirms the candidate shown as the owner with every message held back,
    // once the test message has reached the server.
    void confirmWithTheSendHeld(TelegramStep& step);

    // The page never touches the speech host; this one is never started.
    std::shared_ptr<SpeechEngineHost> host;
    // Every step the page asked for, in order.
    std::vector<int64_t> advances;
    OpenedLinks links;

private:
    // Gone first as the fixture goes, before what the page's advance writes to.
    std::shared_ptr<void> standing_ = std::make_shared<char>();
};

}  // namespace lorvane::testing
