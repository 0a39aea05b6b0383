/*
 * Draws a turning three-quarter arc. A looping QVariantAnimation counts an angle from 0 to 360
 * once per turnMilliseconds, and each step stores the angle and repaints. The animation starts in
 * showEvent and stops in hideEvent, so a hidden spinner does not keep repainting.
 */
#include "Lorvane/UI/Widgets/LPSpinner.h"

#include <QPainter>
#include <QVariantAnimation>

namespace lorvane {

namespace {

constexpr int turnMilliseconds = 900;
// The arc leaves a quarter of the circle open.
constexpr int arcDegrees = 270;

}  // namespace

LPSpinner::LPSpinner(const QColor& tint, int size, QWidget* parent)
    : QWidget(parent), tint_(tint), size_(size), turn_(new QVariantAnimation(this)) {
    setFixedSize(size, size);
    turn_->setStartValue(0.0);
    turn_->setEndValue(360.0);
    turn_->setDuration(turnMilliseconds);
    // -1 loops without end, until hideEvent stops it.
    turn_->setLoopCount(-1);
    connect(turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& angle) {
        angle_ = angle.toDouble();
        update();
    });
}

bool LPSpinner::isTurning() const { return turn_->state() == QAbstractAnimation::Running; }

void LPSpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The line is an eighth of the side and at least 1.5 px, so a 16-px spinner draws a 2-px line.
    const qreal line = std::max<qreal>(1.5, size_ / 8.0);
    QPen pen(tint_, line);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Inset by half the line plus half a pixel, so the round caps stay inside the widget.
    const QRectF circle = QRectF(rect()).adjusted(line / 2 + 0.5, line / 2 + 0.5, -line / 2 - 0.5, -line / 2 - 0.5);
    // Qt counts arcs in sixteenths of a degree, counter-clockwise; the arc turns clockwise.
    painter.drawArc(circle, static_cast<int>(-angle_ * 16), arcDegrees * 16);
}

void LPSpinner::showEvent(QShowEvent* event) {
    turn_->start();
    QWidget::showEvent(event);
}

void LPSpinner::hideEvent(QHideEvent* event) {
    turn_->stop();
    QWidget::hideEvent(event);
}

}  // namespace lorvane
