/*
 * Sizes a badge to its title's width plus 6 px on each side and to the font's height, with no
 * vertical padding. It paints the centred text under a rounded outline, with no fill.
 */
#include "Lorvane/UI/Widgets/LPOriginBadge.h"

#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPShapes.h"

#include <QFontMetrics>
#include <QPainter>

namespace lorvane {

namespace {

constexpr int horizontalPadding = 6;
constexpr qreal badgeRadius = 4;

}  // namespace

LPOriginBadge::LPOriginBadge(const QString& title, QWidget* parent) : QWidget(parent), title_(title) {
    setFont(LP::font(12.5));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void LPOriginBadge::setTitle(const QString& title) {
    title_ = title;
    // The width follows the title, so the layout is asked for a new size.
    updateGeometry();
    update();
}

QSize LPOriginBadge::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(title_) + 2 * horizontalPadding, metrics.height()};
}

void LPOriginBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font());
    painter.setPen(LP::C::inkFourth);
    painter.drawText(QRectF(rect()), Qt::AlignCenter | Qt::TextSingleLine, title_);
    // No fill is drawn, so the parent's background shows inside the outline.
    LP::drawInsideOutline(painter, rect(), badgeRadius, LP::C::edgeControl);
}

}  // namespace lorvane
