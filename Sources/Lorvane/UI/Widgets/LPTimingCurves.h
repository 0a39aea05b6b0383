#pragma once

#include <QEasingCurve>

// The standard cubic timing curves of the window's animations.
namespace lorvane::LP {

QEasingCurve easeIn();         // control points 0.42, 0 and 1, 1
QEasingCurve easeOut();        // control points 0, 0 and 0.58, 1
QEasingCurve easeInEaseOut();  // control points 0.42, 0 and 0.58, 1

}  // namespace lorvane::LP
