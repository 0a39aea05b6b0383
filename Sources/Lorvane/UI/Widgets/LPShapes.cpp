/*
 * Fills and outlines rounded shapes with a QPainter. The capsule is a rounded fill whose radius is
 * half the shorter side. The outline is drawn half a pixel inside the shape, so its 1-px stroke
 * stays within the shape's bounds.
 */
#include "Lorvane/UI/Widgets/LPShapes.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace lorvane::LP {

void fillRounded(QPainter& painter, const QRectF& shape, qreal radius, const QColor& colour) {
    QPainterPath path;
    path.addRoundedRect(shape, radius, radius);
    painter.fillPath(path, colour);
}

void drawInsideOutline(QPainter& painter, const QRectF& shape, qreal radius, const QColor& colour) {
    constexpr qreal inset = 0.5;
    painter.save();
    painter.setPen(QPen(colour, 2 * inset));
    painter.setBrush(Qt::NoBrush);
    // Clamped so that a radius under half a pixel gives square corners rather than a negative
    // radius.
    const qreal insetRadius = std::max<qreal>(radius - inset, 0);
    painter.drawRoundedRect(shape.adjusted(inset, inset, -inset, -inset), insetRadius, insetRadius);
    painter.restore();
}

void fillCapsule(QPainter& painter, const QRectF& shape, const QColor& colour) {
    if (shape.width() <= 0 || shape.height() <= 0) return;
    fillRounded(painter, shape, std::min(shape.width(), shape.height()) / 2, colour);
}

}  // namespace lorvane::LP
