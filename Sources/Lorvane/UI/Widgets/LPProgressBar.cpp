/*
 * Keeps the raw value and the shown fraction apart. setValue() clamps the value to 0–1 and either
 * jumps the shown fraction there or slides it with a linear animation whose every step repaints.
 */
#include "Lorvane/UI/Widgets/LPProgressBar.h"

#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPShapes.h"

#include <QPainter>
#include <QVariantAnimation>
#include <cmath>

namespace lorvane {

namespace {

constexpr int fillSlideMilliseconds = 500;

// NaN and anything from 1 up give 1, and negatives give 0: 1.7 shows full, -0.2 shows empty, and
// 0.4 stays 0.4.
double fractionOf(double value) {
    if (std::isnan(value) || value >= 1) return 1;
    if (value < 0) return 0;
    return value;
}

}  // namespace

LPProgressBar::LPProgressBar(double value, qreal height, QWidget* parent)
    : QWidget(parent),
      value_(value),
      height_(height),
      shownFraction_(fractionOf(value)),
      trackColour_(LP::C::track),
      animation_(new QVariantAnimation(this)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The widget takes the height rounded up, so 2.5 gives 3, while painting uses the exact height
    // from the top.
    setFixedHeight(static_cast<int>(std::ceil(height)));
    animation_->setDuration(fillSlideMilliseconds);
    animation_->setEasingCurve(QEasingCurve::Linear);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& shown) {
        shownFraction_ = shown.toDouble();
        update();
    });
}

void LPProgressBar::setValue(double value) {
    value_ = value;
    const double target = fractionOf(value);
    animation_->stop();
    // Stopping first and starting from shownFraction_ lets an interrupted slide continue from
    // where the fill is drawn. Hidden or unanimated bars, and unchanged targets, just jump.
    if (!animated_ || !isVisible() || target == shownFraction_) {
        shownFraction_ = target;
        update();
        return;
    }
    animation_->setStartValue(shownFraction_);
    animation_->setEndValue(target);
    animation_->start();
}

void LPProgressBar::setTrackColour(const QColor& colour) {
    trackColour_ = colour;
    update();
}

void LPProgressBar::setAnimated(bool animated) {
    animated_ = animated;
    if (!animated && animation_->state() == QAbstractAnimation::Running) {
        animation_->stop();
        // Switching animation off mid-slide snaps the fill to the current value's fraction.
        shownFraction_ = fractionOf(value_);
        update();
    }
}

QSize LPProgressBar::sizeHint() const { return {100, height()}; }

QSize LPProgressBar::minimumSizeHint() const { return {0, height()}; }

void LPProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bar(0, 0, width(), height_);
    LP::fillCapsule(painter, bar, trackColour_);
    LP::fillCapsule(painter, QRectF(0, 0, shownFraction_ * width(), height_), LP::C::accent);
}

}  // namespace lorvane
