/*
 * Picks the page for the given step, remembers its forward button, and lays the page out between a
 * top band and the dots. The step goes through onboardingStep for both the page switch and the
 * dots. An out-of-range step falls to done, so it gets no page, and its dots get no step, so all
 * of them are neutral.
 */
#include "Lorvane/UI/Onboarding/OnboardingView.h"

#include "Lorvane/App/Model/AppModel.h"
#include "Lorvane/UI/Onboarding/ClosingPage.h"
#include "Lorvane/UI/Onboarding/ModelStep.h"
#include "Lorvane/UI/Onboarding/OnboardingDots.h"
#include "Lorvane/UI/Onboarding/OnboardingStep.h"
#include "Lorvane/UI/Onboarding/TelegramStep.h"
#include "Lorvane/UI/Onboarding/TelegramTokenForm.h"
#include "Lorvane/UI/Onboarding/WelcomePage.h"
#include "Lorvane/UI/Widgets/LP.h"

#include <QPainter>
#include <QVBoxLayout>

namespace lorvane {

OnboardingView::OnboardingView(AppModel& model, int step, std::function<void(int64_t)> advance,
                               OnboardingServices services)
    : step_(step), pageArea_(new QWidget), dots_(new OnboardingDots(onboardingStep(step))) {
    setObjectName(QStringLiteral("OnboardingView"));
    Localizer& localizer = model.services().localizer;
    // For done and out-of-range steps, page_ and next_ stay null.
    switch (onboardingStep(step).value_or(OnboardingStep::done)) {
        case OnboardingStep::welcome: {
            auto* page = new WelcomePage(localizer, advance);
            page_ = page;
            next_ = page->startButton();
            break;
        }
        case OnboardingStep::model: {
            // The host is passed by reference; services is a struct of references, so copying it
            // copies no service.
            auto* page = new ModelStep(localizer, services.host, advance);
            page_ = page;
            next_ = page->nextButton();
            break;
        }
        case OnboardingStep::telegram: {
            auto* page = new TelegramStep(model, services, advance);
            page_ = page;
            // The way on while the bot is off; the page's other ways out depend on the bot.
            next_ = page->tokenForm()->skipButton();
            break;
        }
        case OnboardingStep::ready: {
            auto* page = new ClosingPage(localizer, advance);
            page_ = page;
            next_ = page->openButton();
            break;
        }
        case OnboardingStep::done: break;
    }

    auto* area = new QVBoxLayout(pageArea_);
    area->setContentsMargins(0, 0, 0, 0);
    area->setSpacing(0);
    // Equal stretches above and below centre the page vertically; with no page, the area is left
    // empty.
    area->addStretch(1);
    if (page_) area->addWidget(page_);
    area->addStretch(1);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addSpacing(topBand);
    // The page area takes all the height left after the band and the dots.
    column->addWidget(pageArea_, 1);
    column->addWidget(dots_);
}

void OnboardingView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The whole view is filled with paper, since the band and the page area draw no background of
    // their own.
    painter.fillRect(rect(), LP::C::paper);
}

}  // namespace lorvane
