/*
 * Paints four dots centred in a fixed-height row, with the dot for the current step in the accent
 * colour.
 */
#include "Lorvane/UI/Onboarding/OnboardingDots.h"

#include "Lorvane/UI/Widgets/LP.h"

#include <QPainter>
#include <algorithm>

namespace lorvane {

OnboardingDots::OnboardingDots(std::optional<OnboardingStep> step, QWidget* parent) : QWidget(parent), step_(step) {
    setFixedHeight(rowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QColor OnboardingDots::colourOf(int index, std::optional<OnboardingStep> step) {
    if (!step) return neutral;
    // The index is capped at count - 1, so done (4) lights dot 3; with no step, every dot is
    // neutral.
    const int64_t lit = std::min<int64_t>(rawValue(*step), count - 1);
    return index == lit ? LP::C::accent : neutral;
}

QRectF OnboardingDots::dotRect(int index) const {
    // The row is 4 × 7 + 3 × 7 = 49 wide. In a widget 149 wide, dot 0 starts at 50 and dot 1 at
    // 64.
    const qreal rowWidth = count * diameter + (count - 1) * gap;
    const qreal left = (width() - rowWidth) / 2 + index * (diameter + gap);
    return {left, (height() - diameter) / 2, diameter, diameter};
}

QSize OnboardingDots::sizeHint() const { return {static_cast<int>(count * diameter + (count - 1) * gap), rowHeight}; }

void OnboardingDots::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int index = 0; index < count; ++index) {
        painter.setBrush(colourOf(index, step_));
        painter.drawEllipse(dotRect(index));
    }
}

}  // namespace lorvane
