/*
 * Paints buttons whose whole look comes from a Face that each subclass builds afresh from its own
 * flags and the hover and pressed state. sizeHint() and paintEvent() both ask face(), so any
 * change that alters the face must go through restyle(), which refreshes the layout's size and
 * repaints. Enter and leave events set the hover flag and then restyle.
 */
#include "Lorvane/UI/Widgets/LPButtons.h"

#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPShapes.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QPainter>

namespace lorvane {

LPButton::LPButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize LPButton::sizeHint() const {
    const Face look = face();
    const QFontMetrics metrics(look.font);
    // Padding counts only in the size; paintEvent centres the text in the whole rectangle.
    // Example: a non-compact primary button with a 60-px label is 60 + 2 × 24 = 108 px wide.
    const int width = metrics.horizontalAdvance(text()) + 2 * look.horizontalPadding;
    const int height = look.height.value_or(metrics.height() + 2 * look.verticalPadding);
    return {width, height};
}

void LPButton::restyle() {
    // updateGeometry is needed because a face change can change the size, as when the copy
    // button's font turns semibold once it is done.
    updateGeometry();
    update();
}

void LPButton::paintEvent(QPaintEvent*) {
    const Face look = face();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Pressing dims the fill, the outline and the text together.
    painter.setOpacity(isDown() ? look.pressedOpacity : 1.0);

    const QRectF shape = rect();
    if (look.fill) LP::fillRounded(painter, shape, look.radius, *look.fill);
    if (look.outline) LP::drawInsideOutline(painter, shape, look.radius, *look.outline);
    QFont font = look.font;
    font.setUnderline(look.underline);
    painter.setFont(font);
    painter.setPen(look.text);
    painter.drawText(shape, Qt::AlignCenter | Qt::TextSingleLine, text());
}

void LPButton::enterEvent(QEnterEvent* event) {
    // The flag is set before restyle() so that face() already sees the hover.
    hovering_ = true;
    restyle();
    QAbstractButton::enterEvent(event);
}

void LPButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    restyle();
    QAbstractButton::leaveEvent(event);
}

LPPrimaryButton::LPPrimaryButton(const QString& text, bool compact, QWidget* parent)
    : LPButton(text, parent), compact_(compact) {}

LPButton::Face LPPrimaryButton::face() const {
    Face look;
    look.font = LP::font(compact_ ? 13 : 14, LP::Weight::medium);
    look.text = Qt::white;
    // Hover and press share the deeper fill.
    look.fill = isHovering() || isDown() ? LP::C::accentDeep : LP::C::accent;
    look.radius = compact_ ? 6 : 7;
    look.horizontalPadding = compact_ ? 14 : 24;
    // Compact buttons take a fixed 26-px height, so their vertical padding is unused.
    look.verticalPadding = compact_ ? 0 : 9;
    if (compact_) look.height = 26;
    look.pressedOpacity = 0.9;
    return look;
}

LPSecondaryButton::LPSecondaryButton(const QString& text, bool compact, QWidget* parent)
    : LPButton(text, parent), compact_(compact) {}

LPButton::Face LPSecondaryButton::face() const {
    Face look;
    look.font = LP::font(compact_ ? 12.5 : 14);
    look.text = isHovering() ? LP::C::accent : LP::C::ink;
    look.fill = LP::C::paper;
    look.outline = isHovering() ? LP::C::accent : LP::C::edgeControl;
    look.radius = compact_ ? 6 : 7;
    look.horizontalPadding = compact_ ? 12 : 22;
    look.verticalPadding = compact_ ? 0 : 9;
    if (compact_) look.height = 26;
    look.pressedOpacity = 0.85;
    return look;
}

LPCopyButton::LPCopyButton(const QString& text, bool done, QWidget* parent) : LPButton(text, parent), done_(done) {}

void LPCopyButton::setDone(bool done) {
    // Skipping an unchanged mark avoids a needless relayout.
    if (done == done_) return;
    done_ = done;
    restyle();
}

LPButton::Face LPCopyButton::face() const {
    Face look;
    look.font = LP::font(12.5, done_ ? LP::Weight::semibold : LP::Weight::regular);
    // Done wins over hover: the text is white on the accent fill whether or not the pointer is
    // over the button.
    look.text = done_ ? QColor(Qt::white) : isHovering() ? LP::C::accent : LP::C::ink;
    look.fill = done_ ? LP::C::accent : LP::C::paper;
    look.outline = done_ || isHovering() ? LP::C::accent : LP::C::edgeControl;
    look.radius = 6;
    look.horizontalPadding = 12;
    look.height = 26;
    look.pressedOpacity = 0.85;
    return look;
}

LPQuietButton::LPQuietButton(const QString& text, bool underlined, const QColor& tint, QWidget* parent)
    : LPButton(text, parent), underlined_(underlined), tint_(tint) {}

LPButton::Face LPQuietButton::face() const {
    // There is no fill, outline, radius or padding, so the button is exactly its label's size.
    Face look;
    look.font = LP::font(12.5);
    look.text = isHovering() ? LP::C::accent : tint_;
    look.underline = underlined_;
    look.pressedOpacity = 0.7;
    return look;
}

}  // namespace lorvane
