/*
 * Paints a rounded fill with a 1-px outline inside the widget's rectangle; setColours() only
 * repaints, since the colours never affect the size.
 */
#include "Lorvane/UI/Widgets/LPCard.h"

#include "Lorvane/UI/Widgets/LPShapes.h"

#include <QPainter>

namespace lorvane {

LPCard::LPCard(const QColor& fill, const QColor& edge, qreal radius, QWidget* parent)
    : QWidget(parent), fill_(fill), edge_(edge), radius_(radius) {}

void LPCard::setColours(const QColor& fill, const QColor& edge) {
    fill_ = fill;
    edge_ = edge;
    update();
}

void LPCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape(rect());
    // The fill goes first, so the outline lies on top of it.
    LP::fillRounded(painter, shape, radius_, fill_);
    LP::drawInsideOutline(painter, shape, radius_, edge_);
}

}  // namespace lorvane
