#include "Lorvane/UI/Onboarding/WelcomePage.h"

#include "Lorvane/UI/Localizer.h"
#include "Lorvane/UI/Onboarding/AppMark.h"
#include "Lorvane/UI/Onboarding/OnboardingPage.h"
#include "Lorvane/UI/Onboarding/OnboardingStep.h"
#include "Lorvane/UI/Widgets/LPButtons.h"
#include "Lorvane/UI/Widgets/LPText.h"

namespace lorvane {

namespace {

constexpr qreal markSize = 86;

}  // namespace

WelcomePage::WelcomePage(Localizer& localizer, std::function<void(int64_t)> advance, QWidget* parent)
    : QWidget(parent), localizer_(localizer), mark_(new AppMark(markSize)) {
    setObjectName(QStringLiteral("WelcomePage"));
    const CentredPageParts parts = buildCentredPage(this, mark_, AppMark::bottomOverhang(), 30, 22, 540, 90);
    title_ = parts.title;
    description_ = parts.description;
    start_ = parts.button;
    connect(start_, &QAbstractButton::clicked, this, [advance = std::move(advance)] {
        if (advance) advance(rawValue(OnboardingStep::model));
    });
    connect(&localizer_, &Localizer::languageChanged, this, &WelcomePage::retext);
    retext();
}

void WelcomePage::retext() {
    title_->setText(localizer_.text("Лорвейн", "Lorvane"));
    description_->setText(localizer_.text(
        "Расшифровка аудио на вашем компьютере. Записи не загружаются в интернет и не остаются в приложении — "
        "только текст.",
        "Audio transcription on your own computer. Recordings are never uploaded and aren’t kept in the app — "
        "only the text is."));
    start_->setText(localizer_.text("Начать", "Get started"));
}

}  // namespace lorvane
