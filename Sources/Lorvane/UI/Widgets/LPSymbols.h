#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

class QPainter;
class QRectF;

// The window's symbols: one-colour drawings of our own, kept as SVG in the
// program's resources and drawn in whatever colour a view names.
namespace lorvane::LP {

enum class Symbol {
    magnifyingGlass,
    xmarkCircleFill,
    xmarkCircle,
    xmark,
    docText,
    clock,
    film,
    paperplaneFill,
    link,
    checkmark,
    checkmarkCircleFill,
    arrowUp,
    arrowDown,
    arrowDownDoc,
    chevronLeft,
    folder,
    gearshape,
    square,
};

inline constexpr Symbol allSymbols[] = {
    Symbol::magnifyingGlass,
    Symbol::xmarkCircleFill,
    Symbol::xmarkCircle,
    Symbol::xmark,
    Symbol::docText,
    Symbol::clock,
    Symbol::film,
    Symbol::paperplaneFill,
    Symbol::link,
    Symbol::checkmark,
    Symbol::checkmarkCircleFill,
    Symbol::arrowUp,
    Symbol::arrowDown,
    Symbol::arrowDownDoc,
    Symbol::chevronLeft,
    Symbol::folder,
    Symbol::gearshape,
    Symbol::square,
};

// The symbol's name ("xmark.circle.fill"); its drawing is that name plus
// ".svg" among the resources.
QString symbolName(Symbol symbol);

// The symbol `size` logical pixels square in `colour`, for a screen of
// `devicePixelRatio`. Each symbol, size and colour is drawn once and kept.
// The drawings are black on clear; white inside one cuts a hole. A drawing
// missing from the resources gives a clear image.
QPixmap symbol(Symbol symbol, qreal size, const QColor& colour, qreal devicePixelRatio = 1);

// Draws the symbol centred in `box`, at the box's smaller side.
void drawSymbol(QPainter& painter, Symbol symbol, const QRectF& box, const QColor& colour);

}  // namespace lorvane::LP
