#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

// The shapes the controls are drawn from: rounded rectangles standing in for
// the design's continuous corners, and outlines that lie inside the shape.
namespace lorvane::LP {

void fillRounded(QPainter& painter, const QRectF& shape, qreal radius, const QColor& colour);

// A 1-px line along the inside of the rounded shape (the shape's path inset
// by half the line), so the outline never grows the shape.
void drawInsideOutline(QPainter& painter, const QRectF& shape, qreal radius, const QColor& colour);

// A capsule: the rectangle with fully rounded ends (a circle's worth of
// radius on its shorter side).
void fillCapsule(QPainter& painter, const QRectF& shape, const QColor& colour);

}  // namespace lorvane::LP
