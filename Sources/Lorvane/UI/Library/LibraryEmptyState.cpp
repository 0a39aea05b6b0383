/*
 * Builds the empty-library view as two stacked pages in one vertical layout: a welcome page
 * (dashed tile, title, text, pick-files button, hint) and a no-results page (title, text).
 * setSearching shows exactly one page at a time. Each page keeps 120-px side margins and is
 * centred vertically by stretches above and below its content. The labels and button start with
 * empty text for the owner to fill through the accessors, and the widget paints its own paper
 * background.
 */
#include "Lorvane/UI/Library/LibraryEmptyState.h"

#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPButtons.h"
#include "Lorvane/UI/Widgets/LPSymbols.h"
#include "Lorvane/UI/Widgets/LPText.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace lorvane {

namespace {

// The welcome's tile: a dashed rounded square with the document symbol.
class DashedTile : public QWidget {
public:
    DashedTile() {
        setFixedSize(64, 64);
        setObjectName("dashedTile");
    }

protected:
    // The stroke is inset by half the line width so the 1.5-px line stays wholly inside the 64×64
    // tile. The corner radius shrinks by the same 0.75, so the outer edge of the stroke keeps a
    // 14-px radius.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        constexpr qreal lineWidth = 1.5;
        QPen pen(LP::C::edgeDashed, lineWidth, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        // Dash lengths are in units of the line width: 5 on, 4 off.
        pen.setDashPattern({5 / lineWidth, 4 / lineWidth});
        pen.setDashOffset(0);
        pen.setMiterLimit(10);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const qreal inset = lineWidth / 2;
        painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 14 - inset, 14 - inset);
        // The 24-px symbol at (20, 20) is centred in the 64-px tile: 20 + 24 + 20 = 64.
        LP::drawSymbol(painter, LP::Symbol::docText, QRectF(20, 20, 24, 24), LP::C::inkGhost);
    }
};

// Returns an empty, horizontally centred label; its text is set later by the owner through the
// accessors.
LPText* centredText(const QFont& font, const QColor& colour, qreal lineSpacing = 0) {
    auto* text = new LPText(QString(), font, colour, lineSpacing);
    text->setHorizontalAlignment(Qt::AlignHCenter);
    return text;
}

// This leading stretch pairs with the trailing stretch each caller adds, so the stack sits
// vertically centred in its page.
QVBoxLayout* centredStack(QWidget* page, int spacing) {
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(120, 0, 120, 0);
    layout->setSpacing(spacing);
    layout->addStretch(1);
    return layout;
}

}  // namespace

LibraryEmptyState::LibraryEmptyState(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    welcome_ = new QWidget;
    QVBoxLayout* welcome = centredStack(welcome_, 16);
    welcome->addWidget(new DashedTile, 0, Qt::AlignHCenter);
    welcomeTitle_ = centredText(LP::font(18, LP::Weight::semibold), LP::C::ink);
    welcomeText_ = centredText(LP::font(14), LP::C::inkThird, 4.4);
    pickFiles_ = new LPPrimaryButton(QString());
    pickFiles_->setObjectName("welcomePickFiles");
    welcomeHint_ = centredText(LP::font(13), LP::C::inkFourth);
    welcome->addWidget(welcomeTitle_);
    welcome->addWidget(welcomeText_);
    welcome->addSpacing(4);
    welcome->addWidget(pickFiles_, 0, Qt::AlignHCenter);
    welcome->addWidget(welcomeHint_);
    welcome->addStretch(1);
    layout->addWidget(welcome_);

    noResults_ = new QWidget;
    QVBoxLayout* noResults = centredStack(noResults_, 10);
    noResultsTitle_ = centredText(LP::font(18, LP::Weight::semibold), LP::C::ink);
    noResultsText_ = centredText(LP::font(14), LP::C::inkThird, 4.4);
    noResultsText_->setObjectName("noResultsText");
    noResults->addWidget(noResultsTitle_);
    noResults->addWidget(noResultsText_);
    noResults->addStretch(1);
    layout->addWidget(noResults_);
    // Starts on the welcome page, so only one page is visible from the start.
    setSearching(false);
}

// The two pages are siblings in one layout, so hiding one lets the other take the full height.
void LibraryEmptyState::setSearching(bool searching) {
    searching_ = searching;
    welcome_->setVisible(!searching);
    noResults_->setVisible(searching);
}

void LibraryEmptyState::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), LP::C::paper);
}

}  // namespace lorvane
