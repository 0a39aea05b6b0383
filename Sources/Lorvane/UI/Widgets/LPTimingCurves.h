#pragma once

#include <QEasingCurve>

class QObject;
class QVariantAnimation;

// The standard cubic timing curves of the window's animations.
namespace lorvane::LP {

QEasingCurve easeIn();         // control points 0.42, 0 and 1, 1
QEasingCurve easeOut();        // control points 0, 0 and 0.58, 1
QEasingCurve easeInEaseOut();  // control points 0.42, 0 and 0.58, 1

// The motion of things that come and go (library rows, banners): a value from
// 0 to 1 over 340 ms on an out-cubic curve, close to a spring of response
// 0.34 s and damping 0.86. Made stopped; the caller starts it.
QVariantAnimation* makeSpringTransition(QObject* parent);

}  // namespace lorvane::LP
