#pragma once

class QObject;
class QVariantAnimation;

namespace lorvane {

// The motion of the library's rows and banner as they come and go: a value
// from 0 to 1 over 340 ms on an out-cubic curve, close to a spring of response
// 0.34 s and damping 0.86. Made stopped; the caller starts it.
QVariantAnimation* makeLibraryTransition(QObject* parent);

}  // namespace lorvane
