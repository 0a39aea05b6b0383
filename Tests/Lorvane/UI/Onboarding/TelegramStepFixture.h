#pragma once

#include "Lorvane/UI/Onboarding/OnboardingServices.h"
#include "Lorvane/UI/Onboarding/TelegramStep.h"
#include "Lorvane/UI/Settings/SettingsTabsFixture.h"
#include "LorvaneCore/Speech/SpeechEngineHost.h"

#include <QObject>
#include <QUrl>
#include <memory>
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
    // Waits for the page to show `page`.
    bool waitForPage(TelegramStep& step, TelegramStep::Page page);

    // The page never touches the speech host; this one is never started.
    std::shared_ptr<SpeechEngineHost> host;
    // Every step the page asked for, in order.
    std::vector<int64_t> advances;
    OpenedLinks links;
};

}  // namespace lorvane::testing
