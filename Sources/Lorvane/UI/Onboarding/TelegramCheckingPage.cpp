/*
 * Lays out the token check page: a heading over a left-aligned spinner, with no controls.
 */
#include "Lorvane/UI/Onboarding/TelegramCheckingPage.h"

#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/UI/Onboarding/OnboardingTexts.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPSpinner.h"
#include "Lorvane/UI/Widgets/LPText.h"

#include <QVBoxLayout>

namespace lorvane {

TelegramCheckingPage::TelegramCheckingPage(QWidget* parent)
    : QWidget(parent), heading_(onboarding::heading()), spinner_(new LPSpinner(LP::C::inkThird)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    column->addWidget(heading_);
    column->addWidget(spinner_, 0, Qt::AlignLeft);
}

void TelegramCheckingPage::present(const Localizer& localizer) {
    // The heading stays empty until present is called, and it is reset on each call so it follows
    // the localizer's language.
    heading_->setText(localizer.text("Проверяю токен…", "Checking the token…"));
}

}  // namespace lorvane
