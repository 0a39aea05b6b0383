/*
 * Draws the vertical tab strip and its rows. The strip makes one SettingsTabRow per tab in
 * allSettingsTabs and forwards each row's click as chosen, with that row's tab. select marks the
 * row whose tab matches and unmarks the rest. The rows only store their title and selection and
 * repaint; the owner sets both.
 */
#include "Lorvane/UI/Settings/SettingsTabStrip.h"

#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPShapes.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace lorvane {

namespace {

constexpr int STRIP_WIDTH = 170;
constexpr qreal TAB_PAD_X = 10;
constexpr qreal TAB_PAD_Y = 6;
constexpr qreal TAB_RADIUS = 6;
const QColor TAB_TITLE_INK(71, 68, 63);

QFont tabTitleFont(bool selected) { return LP::font(13.5, selected ? LP::Weight::medium : LP::Weight::regular); }

}  // namespace

SettingsTabRow::SettingsTabRow(SettingsTab tab, QWidget* parent) : LPClickableRow(parent), tab_(tab) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

void SettingsTabRow::setTitle(const QString& title) {
    // An unchanged title skips the work; a new one changes the width hint, hence updateGeometry.
    if (title == title_) return;
    title_ = title;
    updateGeometry();
    update();
}

void SettingsTabRow::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    update();
}

QSize SettingsTabRow::sizeHint() const {
    // The height uses the taller of the two weights, so a row keeps its height when it is
    // selected; the width follows the current weight. Example: a title 80 wide with text 17.3 tall
    // gives a hint of 100 by 30 (17.3 + 12 = 29.3, rounded up).
    const qreal textHeight =
        std::max(QFontMetricsF(tabTitleFont(false)).height(), QFontMetricsF(tabTitleFont(true)).height());
    const qreal width = QFontMetricsF(tabTitleFont(selected_)).horizontalAdvance(title_);
    return {static_cast<int>(std::ceil(width + 2 * TAB_PAD_X)),
            static_cast<int>(std::ceil(textHeight + 2 * TAB_PAD_Y))};
}

void SettingsTabRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    if (selected_) LP::fillRounded(painter, bounds, TAB_RADIUS, LP::C::sidebar);
    const QFont font = tabTitleFont(selected_);
    const QRectF titleBox = bounds.adjusted(TAB_PAD_X, TAB_PAD_Y, -TAB_PAD_X, -TAB_PAD_Y);
    painter.setFont(font);
    painter.setPen(selected_ ? LP::C::ink : TAB_TITLE_INK);
    // The title is cut with an ellipsis to the padded box's width, so a long title never runs past
    // the strip's fixed 170.
    painter.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetricsF(font).elidedText(title_, Qt::ElideRight, titleBox.width()));
}

SettingsTabStrip::SettingsTabStrip(QWidget* parent) : QWidget(parent) {
    setFixedWidth(STRIP_WIDTH);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 12, 10, 12);
    column->setSpacing(2);
    for (SettingsTab tab : allSettingsTabs) {
        auto* row = new SettingsTabRow(tab);
        connect(row, &SettingsTabRow::clicked, this, [this, tab] { emit chosen(tab); });
        rows_.push_back(row);
        column->addWidget(row);
    }
    column->addStretch();
}

// Returns nullptr when no row carries that tab.
SettingsTabRow* SettingsTabStrip::row(SettingsTab tab) const {
    for (SettingsTabRow* row : rows_)
        if (row->tab() == tab) return row;
    return nullptr;
}

void SettingsTabStrip::select(SettingsTab tab) {
    for (SettingsTabRow* row : rows_) row->setSelected(row->tab() == tab);
}

void SettingsTabStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRect(width() - 1, 0, 1, height()), LP::C::edgeRow);
}

}  // namespace lorvane
