/*
 * A 1-px tall widget that stretches sideways and fills its whole rectangle with one colour, the
 * row-edge colour by default.
 */
#include "Lorvane/UI/Widgets/LPDivider.h"

#include "Lorvane/UI/Widgets/LP.h"

#include <QPainter>

namespace lorvane {

LPDivider::LPDivider(QWidget* parent) : LPDivider(LP::C::edgeRow, parent) {}

LPDivider::LPDivider(const QColor& colour, QWidget* parent) : QWidget(parent), colour_(colour) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(1);
}

void LPDivider::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), colour_); }

}  // namespace lorvane
