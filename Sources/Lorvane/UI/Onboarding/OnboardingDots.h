#pragma once

#include "Lorvane/UI/Onboarding/OnboardingStep.h"

#include <QColor>
#include <QRectF>
#include <QWidget>
#include <optional>

namespace lorvane {

// The row of four step dots under the first-run pages: the dot of the page
// shown is lit in the accent (the last one for `done`), the others neutral.
class OnboardingDots : public QWidget {
    Q_OBJECT

public:
    static constexpr int rowHeight = 46;
    static constexpr qreal diameter = 7;
    static constexpr qreal gap = 7;
    static constexpr int count = 4;
    static constexpr QColor neutral = QColor(214, 210, 202);

    explicit OnboardingDots(std::optional<OnboardingStep> step, QWidget* parent = nullptr);

    // Dot `index` (0 to 3) for this step.
    static QColor colourOf(int index, std::optional<OnboardingStep> step);
    // Where dot `index` lies in the row as it is now.
    QRectF dotRect(int index) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<OnboardingStep> step_;
};

}  // namespace lorvane
