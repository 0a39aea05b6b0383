/*
 * Builds a centred first-run page as one column holding the emblem, title, description and primary
 * button, and hands it to frameColumn with the look's width and inset. Texts are kept as
 * Russian–English pairs. retext() sets them at construction and again on every language change. A
 * click on the button calls advance with the raw value of next.
 */
#include "Lorvane/UI/Onboarding/CentredStepPage.h"

#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/UI/Onboarding/OnboardingPage.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPButtons.h"
#include "Lorvane/UI/Widgets/LPText.h"

#include <QVBoxLayout>
#include <algorithm>

namespace lorvane {

namespace {

constexpr int buttonExtraSpace = 6;

LPText* centred(LPText* text) {
    text->setHorizontalAlignment(Qt::AlignHCenter);
    return text;
}

}  // namespace

CentredStepPage::CentredStepPage(Localizer& localizer, QWidget* emblem, int emblemOverhang, const Look& look,
                                 const Texts& texts, OnboardingStep next, std::function<void(int64_t)> advance,
                                 QWidget* parent)
    : QWidget(parent),
      localizer_(localizer),
      texts_(texts),
      title_(centred(new LPText(QString(), LP::serifFont(look.titleSize, LP::Weight::medium), LP::C::ink))),
      description_(centred(new LPText(QString(), LP::font(15), LP::C::inkSecond, 9))),
      button_(new LPPrimaryButton(QString())) {
    auto* column = new QWidget;
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(emblem, 0, Qt::AlignHCenter);
    // Subtracting the overhang keeps the visible gap at look.spacing: an emblem reaching 18 below
    // its picture with spacing 20 gets 2. The gap never goes negative.
    stack->addSpacing(std::max(0, look.spacing - emblemOverhang));
    stack->addWidget(title_);
    stack->addSpacing(look.spacing);
    stack->addWidget(description_);
    stack->addSpacing(look.spacing + buttonExtraSpace);
    stack->addWidget(button_, 0, Qt::AlignHCenter);
    frameColumn(this, column, look.width, look.inset);

    // With an empty advance the click does nothing. next is captured by value.
    connect(button_, &QAbstractButton::clicked, this, [next, advance = std::move(advance)] {
        if (advance) advance(rawValue(next));
    });
    connect(&localizer_, &Localizer::languageChanged, this, &CentredStepPage::retext);
    retext();
}

void CentredStepPage::retext() {
    // texts_ holds only pointers, so its strings must outlive the page.
    const auto text = [&](const Text& pair) { return localizer_.text(pair.russian, pair.english); };
    title_->setText(text(texts_.title));
    description_->setText(text(texts_.description));
    button_->setText(text(texts_.button));
}

}  // namespace lorvane
