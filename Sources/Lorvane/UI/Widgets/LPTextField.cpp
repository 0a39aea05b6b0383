#include "Lorvane/UI/Widgets/LPTextField.h"

#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPShapes.h"

#include <QPainter>

namespace lorvane {

namespace {

constexpr qreal radius = 7;
constexpr int inset = 11;

}  // namespace

LPTextField::LPTextField(int height, QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    setFixedHeight(height);
    setFont(LP::font(13, LP::Weight::regular, LP::Design::monospaced));
    setTextMargins(inset, 0, inset, 0);
    QPalette colours = palette();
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
        LP::fillRounded(painter, shape, radius, LP::C::paper);
        LP::drawInsideOutline(painter, shape, radius, LP::C::edgeControl);
    }
    QLineEdit::paintEvent(event);
}

}  // namespace lorvane
