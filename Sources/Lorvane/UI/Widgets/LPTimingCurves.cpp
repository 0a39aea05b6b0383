#include "Lorvane/UI/Widgets/LPTimingCurves.h"

#include <QPointF>

namespace lorvane::LP {

namespace {

QEasingCurve cubicBezier(QPointF first, QPointF second) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(first, second, QPointF(1, 1));
    return curve;
}

}  // namespace

QEasingCurve easeIn() { return cubicBezier({0.42, 0}, {1, 1}); }

QEasingCurve easeOut() { return cubicBezier({0, 0}, {0.58, 1}); }

QEasingCurve easeInEaseOut() { return cubicBezier({0.42, 0}, {0.58, 1}); }

}  // namespace lorvane::LP
