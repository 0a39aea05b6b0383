#include "Lorvane/UI/Widgets/LPDivider.h"

#include "Lorvane/UI/Widgets/LP.h"

#include <QPainter>

namespace lorvane {

LPDivider::LPDivider(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(1);
}

void LPDivider::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), LP::C::edgeRow); }

}  // namespace lorvane
