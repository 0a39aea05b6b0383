/*
 * Paints one sidebar place by hand: the selection fill, a symbol centred in a fixed frame, an
 * optional count or badge at the right, and the title elided into the space left over. The setters
 * store a value and act only on change; they ask for new geometry when the title or trailing item
 * changes. sizeHint and paintEvent use the same constants and font helpers, so the size the row
 * reserves matches what it draws.
 */
#include "Lorvane/UI/Sidebar/SidebarRow.h"

#include "Lorvane/UI/Widgets/LP.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace lorvane {

namespace {

constexpr qreal PAD_X = 9;
constexpr qreal PAD_Y = 6;
constexpr qreal SYMBOL_FRAME = 20;
constexpr qreal SYMBOL_SIZE = 13;
constexpr qreal SPACING = 9;
constexpr qreal MIN_GAP = 4;
constexpr qreal RADIUS = 6;
constexpr qreal BADGE_PAD_X = 7;
constexpr qreal BADGE_PAD_Y = 1;
const QColor TITLE_INK(71, 68, 63);
const QColor COUNT_INK(140, 135, 127);

// Selected rows use the medium weight, which can be wider than the regular one.
QFont titleFont(bool selected) { return LP::font(13.5, selected ? LP::Weight::medium : LP::Weight::regular); }
QFont countFont() { return LP::font(12); }
QFont badgeFont() { return LP::font(11, LP::Weight::semibold); }

// The text width and line height are rounded up before the pads are added, so the capsule fully
// holds the digits; paintEvent draws the badge at exactly this size.
QSizeF badgeSize(const QString& text) {
    const QFontMetricsF metrics(badgeFont());
    return {std::ceil(metrics.horizontalAdvance(text)) + 2 * BADGE_PAD_X,
            std::ceil(metrics.height()) + 2 * BADGE_PAD_Y};
}

}  // namespace

SidebarRow::SidebarRow(SidebarItem item, LP::Symbol symbol, QWidget* parent)
    : LPClickableRow(parent), item_(item), symbol_(symbol) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SidebarRow::setTitle(const QString& title) {
    if (title == title_) return;
    title_ = title;
    updateGeometry();
    update();
}

void SidebarRow::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    update();
}

void SidebarRow::setTrailing(SidebarTrailing trailing) {
    if (trailing == trailing_) return;
    trailing_ = trailing;
    updateGeometry();
    update();
}

QSize SidebarRow::sizeHint() const {
    // The taller of the two weights is used, so the row height does not change with selection;
    // setSelected asks for no new geometry.
    const qreal textHeight =
        std::max(QFontMetricsF(titleFont(false)).height(), QFontMetricsF(titleFont(true)).height());
    qreal content = std::max(SYMBOL_FRAME, textHeight);
    if (trailing_.kind == SidebarTrailing::Kind::badge)
        content = std::max(content, badgeSize(QString::number(trailing_.number)).height());
    // This is the width needed for the symbol frame, the gap and the full title. paintEvent elides
    // the title when the row is narrower.
    const qreal width =
        SYMBOL_FRAME + SPACING + QFontMetricsF(titleFont(selected_)).horizontalAdvance(title_) + MIN_GAP;
    return {static_cast<int>(std::ceil(width + 2 * PAD_X)), static_cast<int>(std::ceil(content + 2 * PAD_Y))};
}

void SidebarRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    if (selected_) {
        QPainterPath fill;
        fill.addRoundedRect(bounds, RADIUS, RADIUS);
        painter.fillPath(fill, LP::C::sidebarPick);
    }
    // Everything is laid out inside the padded area and centred vertically on its middle line.
    const QRectF inner = bounds.adjusted(PAD_X, PAD_Y, -PAD_X, -PAD_Y);
    const qreal middle = inner.center().y();

    const QRectF frame(inner.left(), middle - SYMBOL_FRAME / 2, SYMBOL_FRAME, SYMBOL_FRAME);
    const QRectF glyphBox(frame.center().x() - SYMBOL_SIZE / 2, frame.center().y() - SYMBOL_SIZE / 2, SYMBOL_SIZE,
                          SYMBOL_SIZE);
    LP::drawSymbol(painter, symbol_, glyphBox, selected_ ? LP::C::glyphPick : LP::C::glyph);

    // right shrinks by the trailing item plus MIN_GAP, and the title gets the room to its left.
    // For example, an inner right edge of 200 with a 20-px count leaves right at 176.
    qreal right = inner.right();
    const QString number = QString::number(trailing_.number);
    if (trailing_.kind == SidebarTrailing::Kind::count) {
        painter.setFont(countFont());
        painter.setPen(COUNT_INK);
        const qreal width = QFontMetricsF(countFont()).horizontalAdvance(number);
        painter.drawText(QRectF(right - width, inner.top(), width, inner.height()), Qt::AlignRight | Qt::AlignVCenter,
                         number);
        right -= width + MIN_GAP;
    } else if (trailing_.kind == SidebarTrailing::Kind::badge) {
        const QSizeF size = badgeSize(number);
        // The capsule is centred on the middle line and rounded with half its height as radius,
        // which gives fully round ends.
        const QRectF capsule(right - size.width(), middle - size.height() / 2, size.width(), size.height());
        QPainterPath shape;
        shape.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        painter.fillPath(shape, LP::C::accent);
        painter.setFont(badgeFont());
        painter.setPen(Qt::white);
        painter.drawText(capsule, Qt::AlignCenter, number);
        right -= size.width() + MIN_GAP;
    }

    const qreal titleLeft = frame.right() + SPACING;
    const QFont font = titleFont(selected_);
    painter.setFont(font);
    painter.setPen(selected_ ? LP::C::ink : TITLE_INK);
    // The width is clamped at zero, so a row too narrow for its trailing item gets an empty title
    // box instead of a negative width.
    const QRectF titleBox(titleLeft, inner.top(), std::max<qreal>(0, right - titleLeft), inner.height());
    painter.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetricsF(font).elidedText(title_, Qt::ElideRight, titleBox.width()));
}

}  // namespace lorvane
