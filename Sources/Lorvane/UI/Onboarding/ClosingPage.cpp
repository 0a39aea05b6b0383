#include "Lorvane/UI/Onboarding/ClosingPage.h"

#include "Lorvane/UI/Localizer.h"
#include "Lorvane/UI/Onboarding/OnboardingPage.h"
#include "Lorvane/UI/Onboarding/OnboardingStep.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPButtons.h"
#include "Lorvane/UI/Widgets/LPShapes.h"
#include "Lorvane/UI/Widgets/LPSymbols.h"
#include "Lorvane/UI/Widgets/LPText.h"

#include <QPainter>

namespace lorvane {

namespace {

// A green circle with a check: the preparation is over.
class DoneBadge : public QWidget {
public:
    static constexpr int diameter = 54;
    static constexpr int checkSize = 22;

    DoneBadge() {
        setObjectName(QStringLiteral("doneBadge"));
        setFixedSize(diameter, diameter);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF circle = rect();
        LP::fillRounded(painter, circle, diameter / 2.0, LP::C::okFill);
        LP::drawInsideOutline(painter, circle, diameter / 2.0, LP::C::okEdge);
        const QRectF check((diameter - checkSize) / 2.0, (diameter - checkSize) / 2.0, checkSize, checkSize);
        LP::drawSymbol(painter, LP::Symbol::checkmark, check, LP::C::okInk);
    }
};

}  // namespace

ClosingPage::ClosingPage(Localizer& localizer, std::function<void(int64_t)> advance, QWidget* parent)
    : QWidget(parent), localizer_(localizer), badge_(new DoneBadge) {
    setObjectName(QStringLiteral("ClosingPage"));
    const CentredPageParts parts = buildCentredPage(this, badge_, 0, 26, 20, 560, 96);
    title_ = parts.title;
    description_ = parts.description;
    open_ = parts.button;
    connect(open_, &QAbstractButton::clicked, this, [advance = std::move(advance)] {
        if (advance) advance(rawValue(OnboardingStep::done));
    });
    connect(&localizer_, &Localizer::languageChanged, this, &ClosingPage::retext);
    retext();
}

void ClosingPage::retext() {
    title_->setText(localizer_.text("Готово", "All set"));
    description_->setText(localizer_.text(
        "Перетащите записи в окно или выберите их кнопкой. Расшифровки останутся в библиотеке, исходные файлы — на "
        "своих местах.",
        "Drag recordings into the window or pick them with the button. The transcripts stay in the library, the "
        "source files stay where they are."));
    open_->setText(localizer_.text("Открыть библиотеку", "Open the library"));
}

}  // namespace lorvane
