#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace lorvane {

// A thin progress bar: a track capsule across the width it is given and an
// accent capsule from the leading edge, as wide as the fraction done. A value
// below 0 shows an empty track; 1 or more, or a value that is not a number,
// a full bar. A change of value slides the fill linearly over half a second.
class LPProgressBar : public QWidget {
    Q_OBJECT

public:
    LPProgressBar(double value, qreal height, QWidget* parent = nullptr);

    void setValue(double value);
    double value() const { return value_; }
    // The unfilled part's colour; the window's track colour unless set.
    void setTrackColour(const QColor& colour);
    // Off: a change of value shows at once (tests and reduced motion).
    void setAnimated(bool animated);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double value_;
    qreal height_;
    double shownFraction_;
    QColor trackColour_;
    bool animated_ = true;
    QVariantAnimation* animation_;
};

}  // namespace lorvane
