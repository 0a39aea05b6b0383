/*
 * Builds the closing page of the first-run flow: CentredStepPage gets a green check badge, fixed
 * texts and OnboardingStep::done as the step its button moves to. The public constructor creates
 * the badge and passes it to the private one. That constructor can then give the same pointer to
 * the base class and also keep it in badge_, which the base constructor could not do alone.
 */
#include "Lorvane/UI/Onboarding/ClosingPage.h"

#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPShapes.h"
#include "Lorvane/UI/Widgets/LPSymbols.h"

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
        // A radius of half the diameter makes the rounded rectangle a circle.
        LP::fillRounded(painter, circle, diameter / 2.0, LP::C::okFill);
        LP::drawInsideOutline(painter, circle, diameter / 2.0, LP::C::okEdge);
        // The check is centred: (54 − 22) / 2 = 16 from each edge.
        const QRectF check((diameter - checkSize) / 2.0, (diameter - checkSize) / 2.0, checkSize, checkSize);
        LP::drawSymbol(painter, LP::Symbol::checkmark, check, LP::C::okInk);
    }
};

}  // namespace

ClosingPage::ClosingPage(Localizer& localizer, std::function<void(int64_t)> advance, QWidget* parent)
    : ClosingPage(localizer, new DoneBadge, std::move(advance), parent) {}

ClosingPage::ClosingPage(Localizer& localizer, QWidget* badge, std::function<void(int64_t)> advance, QWidget* parent)
    : CentredStepPage(localizer, badge, 0, {.titleSize = 26, .spacing = 20, .width = 560, .inset = 96},
                      {
                          .title = {"Готово", "All set"},
                          .description = {"Перетащите записи в окно или выберите их кнопкой. Расшифровки останутся в "
                                          "библиотеке, исходные файлы — на своих местах.",
                                          "Drag recordings into the window or pick them with the button. The "
                                          "transcripts stay in the library, the source files stay where they are."},
                          .button = {"Открыть библиотеку", "Open the library"},
                      },
                      OnboardingStep::done, std::move(advance), parent),
      badge_(badge) {
    setObjectName(QStringLiteral("ClosingPage"));
}

}  // namespace lorvane
