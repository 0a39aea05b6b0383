/*
 * Builds the shared easing curves, each as a single cubic Bézier segment from (0,0) to (1,1). Also
 * makes the stopped animation of a value from 0 to 1 used for items that appear and disappear.
 */
#include "Lorvane/UI/Widgets/LPTimingCurves.h"

#include <QPointF>
#include <QVariantAnimation>

namespace lorvane::LP {

namespace {

QEasingCurve cubicBezier(QPointF first, QPointF second) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // A BezierSpline segment takes two control points and an end point, starting from (0,0), so
    // this one segment spans the whole curve.
    curve.addCubicBezierSegment(first, second, QPointF(1, 1));
    return curve;
}

}  // namespace

QEasingCurve easeIn() { return cubicBezier({0.42, 0}, {1, 1}); }

QEasingCurve easeOut() { return cubicBezier({0, 0}, {0.58, 1}); }

QEasingCurve easeInEaseOut() { return cubicBezier({0.42, 0}, {0.58, 1}); }

QVariantAnimation* makeSpringTransition(QObject* parent) {
    auto* animation = new QVariantAnimation(parent);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(340);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    return animation;
}

}  // namespace lorvane::LP
