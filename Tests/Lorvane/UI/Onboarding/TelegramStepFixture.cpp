#include "TelegramStepFixture.h"

#include "LorvaneCore/Speech/ParakeetEngine.h"

#include <QDesktopServices>

namespace lorvane::testing {

OpenedLinks::OpenedLinks() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }

OpenedLinks::~OpenedLinks() { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }

void OpenedLinks::open(const QUrl& url) { urls.push_back(url); }

TelegramStepTest::TelegramStepTest() : host(SpeechEngineHost::create(std::make_shared<ParakeetEngine>())) {
    settings.setOnboardingStep(2);
}

OnboardingServices TelegramStepTest::onboardingServices() { return {.host = *host, .bot = *bot, .settings = settings}; }

std::unique_ptr<TelegramStep> TelegramStepTest::makeStep() {
    auto step = std::make_unique<TelegramStep>(*model, onboardingServices(), [this](int64_t next) {
        advances.push_back(next);
        settings.setOnboardingStep(next);
    });
    step->resize(720, 560);
    step->show();
    return step;
}

bool TelegramStepTest::waitForPage(TelegramStep& step, TelegramStep::Page page) {
    return waitFor([&] { return step.page() == page; });
}

}  // namespace lorvane::testing
