/*
 * Shows one sidebar section caption. setTitle stores the title upper-cased independent of locale,
 * and asks for new geometry and a repaint only when that text changes. sizeHint and paintEvent
 * both use captionFont, so the measured text and the drawn text agree. The height is the top space
 * plus one font line plus the bottom pad, and the text is centred in the box between them.
 */
#include "Lorvane/UI/Sidebar/SidebarCaption.h"

#include "Lorvane/UI/Widgets/LP.h"
#include "LorvaneCore/Text/UnicodeText.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace lorvane {

namespace {

constexpr qreal CAPTION_PAD_X = 8;
constexpr qreal PAD_BOTTOM = 6;

QFont captionFont() {
    QFont font = LP::font(11, LP::Weight::semibold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.66);
    return font;
}

}  // namespace

SidebarCaption::SidebarCaption(int top, QWidget* parent) : QWidget(parent), top_(top) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void SidebarCaption::setTitle(const QString& title) {
    const QString text = QString::fromStdString(uppercasedLocaleIndependent(title.toStdString()));
    // The comparison is made after upper-casing, so a title that differs only in letter case
    // leaves the widget untouched.
    if (text == text_) return;
    text_ = text;
    updateGeometry();
    update();
}

QSize SidebarCaption::sizeHint() const {
    const QFontMetricsF metrics(captionFont());
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text_) + 2 * CAPTION_PAD_X)),
            static_cast<int>(std::ceil(top_ + metrics.height() + PAD_BOTTOM))};
}

void SidebarCaption::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(captionFont());
    painter.setPen(LP::C::inkFourth);
    const QRectF box(CAPTION_PAD_X, top_, width() - 2 * CAPTION_PAD_X, height() - top_ - PAD_BOTTOM);
    painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text_);
}

}  // namespace lorvane
