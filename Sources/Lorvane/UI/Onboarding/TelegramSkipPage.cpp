/*
 * Gives a minimal Telegram question with a single Skip button that moves onboarding straight to
 * the ready step. Texts come from retext, which runs once at construction and again on each
 * language change.
 */
#include "Lorvane/UI/Onboarding/TelegramSkipPage.h"

#include "Lorvane/UI/Localizer.h"
#include "Lorvane/UI/Onboarding/OnboardingPage.h"
#include "Lorvane/UI/Onboarding/OnboardingStep.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPButtons.h"
#include "Lorvane/UI/Widgets/LPText.h"

#include <QVBoxLayout>

namespace lorvane {

TelegramSkipPage::TelegramSkipPage(Localizer& localizer, std::function<void(int64_t)> advance, QWidget* parent)
    : QWidget(parent),
      localizer_(localizer),
      title_(new LPText(QString(), LP::serifFont(25, LP::Weight::medium), LP::C::ink)),
      skip_(new LPSecondaryButton(QString())) {
    setObjectName(QStringLiteral("TelegramSkipPage"));
    auto* column = new QWidget;
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(18);
    stack->addWidget(title_);
    stack->addWidget(skip_, 0, Qt::AlignLeft);
    frameColumn(this, column, 564, 78);
    // advance is moved into the handler; an empty one makes Skip do nothing.
    connect(skip_, &QAbstractButton::clicked, this, [advance = std::move(advance)] {
        if (advance) advance(rawValue(OnboardingStep::ready));
    });
    // Unlike the pages that wait for present, this one follows the localizer by itself.
    connect(&localizer_, &Localizer::languageChanged, this, &TelegramSkipPage::retext);
    retext();
}

void TelegramSkipPage::retext() {
    title_->setText(localizer_.text("Присылать записи в Telegram?", "Send recordings through Telegram?"));
    skip_->setText(localizer_.text("Пропустить", "Skip"));
}

}  // namespace lorvane
