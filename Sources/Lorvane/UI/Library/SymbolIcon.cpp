/*
 * Paints one LP symbol at a set size and colour in a widget of fixed width that ignores the mouse.
 * setSymbol stores the symbol, sets the height from the padding and size, and schedules a repaint.
 */
#include "Lorvane/UI/Library/SymbolIcon.h"

#include <QPainter>
#include <cmath>

namespace lorvane {

SymbolIcon::SymbolIcon(int columnWidth, QWidget* parent) : QWidget(parent) {
    setFixedWidth(columnWidth);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolIcon::setSymbol(LP::Symbol symbol, qreal size, const QColor& colour, int topPadding) {
    symbol_ = symbol;
    size_ = size;
    colour_ = colour;
    topPadding_ = topPadding;
    // The height rounds the size up: a padding of 1 with a size of 14.5 gives 1 + 15 = 16 px.
    setFixedHeight(topPadding + static_cast<int>(std::ceil(size)));
    update();
}

void SymbolIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The box is centred horizontally: in a 30 px column with size 14, x = (30 − 14) / 2 = 8.
    const QRectF box((width() - size_) / 2, topPadding_, size_, size_);
    LP::drawSymbol(painter, symbol_, box, colour_);
}

}  // namespace lorvane
