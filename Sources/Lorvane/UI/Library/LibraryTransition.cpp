/*
 * Makes a stopped QVariantAnimation, parented to the caller's object, that runs from 0.0 to 1.0
 * over transitionMilliseconds on the out-cubic easing curve.
 */
#include "Lorvane/UI/Library/LibraryTransition.h"

#include <QVariantAnimation>

namespace lorvane {

namespace {

constexpr int transitionMilliseconds = 340;

}  // namespace

QVariantAnimation* makeLibraryTransition(QObject* parent) {
    auto* animation = new QVariantAnimation(parent);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(transitionMilliseconds);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    return animation;
}

}  // namespace lorvane
