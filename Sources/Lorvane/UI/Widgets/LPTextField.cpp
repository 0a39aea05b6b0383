/*
 * A frameless line edit that draws its own rounded, paper-coloured box with an inside outline,
 * then lets QLineEdit draw the text over it. The constructor clears the base colour so that text
 * pass does not paint over the box, and keeps text 11 px from each side.
 */
#include "Lorvane/UI/Widgets/LPTextField.h"

#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPShapes.h"

#include <QPainter>

namespace lorvane {

namespace {

constexpr qreal fieldRadius = 7;
constexpr int fieldInset = 11;

}  // namespace

LPTextField::LPTextField(int height, QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    setFixedHeight(height);
    setFont(LP::font(13, LP::Weight::regular, LP::Design::monospaced));
    setTextMargins(fieldInset, 0, fieldInset, 0);
    QPalette colours = palette();
    // A transparent base matters because QLineEdit's own painting would otherwise fill over the
    // rounded box that paintEvent draws first.
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, LP::C::ink);
    colours.setColor(QPalette::PlaceholderText, LP::C::inkFourth);
    setPalette(colours);
}

void LPTextField::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF shape(rect());
        LP::fillRounded(painter, shape, fieldRadius, LP::C::paper);
        LP::drawInsideOutline(painter, shape, fieldRadius, LP::C::edgeControl);
    }
    QLineEdit::paintEvent(event);
}

}  // namespace lorvane
