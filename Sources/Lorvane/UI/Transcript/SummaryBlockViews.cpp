/*
 * Builds the widgets of the summary column from a SummaryPresentation. blockView stacks a header,
 * then each piece of the block (a Markdown paragraph, a callout or a quote), then its points and
 * its table of assignments; checklistView builds the closing checklist. Each view is a new
 * unparented widget laid out with zero-margin boxes from column and rowLayout. Time links are made
 * as TimeLink children and left unconnected, for the pane to find and wire. StripedPanel paints
 * the rounded, left-striped background of callouts and the bare stripe of quotes.
 */
#include "Lorvane/UI/Transcript/SummaryBlockViews.h"

#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/App/Model/QtText.h"
#include "Lorvane/UI/Transcript/MarkdownText.h"
#include "Lorvane/UI/Transcript/PaneElements.h"
#include "Lorvane/UI/Transcript/TimeLink.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPCaption.h"
#include "Lorvane/UI/Widgets/LPSymbols.h"
#include "Lorvane/UI/Widgets/LPText.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

namespace lorvane {

namespace {

using PieceKind = SummaryPresentation::Piece::Kind;

// The rule between two rows of assignments.
constexpr QColor assignmentRule(239, 235, 228);

// column sets its layout on the owner. rowLayout's layout has no owner, so it must be added to a
// parent layout.
QVBoxLayout* column(QWidget* owner, int spacing) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QHBoxLayout* rowLayout(int spacing) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// How far a text of `smaller` sits below one of `larger` for their first baselines to meet.
int baselineDrop(const QFont& larger, const QFont& smaller) {
    // For example, ascents of 15.2 and 11.1 give a drop of lround(4.1) = 4. A smaller text taller
    // than the larger one is held at 0.
    return std::max(0, static_cast<int>(std::lround(QFontMetricsF(larger).ascent() - QFontMetricsF(smaller).ascent())));
}

// The icons of sections and callouts are emoji, drawn in their own colours.
QFont emojiFont(double size) {
    QFont font = LP::font(size);
    // The families are tried in order: Noto Color Emoji first, then the system family for glyphs
    // it lacks.
    font.setFamilies({QStringLiteral("Noto Color Emoji"), QString::fromLatin1(LP::systemFamily)});
    return font;
}

QWidget* header(const SummaryPresentation::Block& block) {
    // A block without pieces gets only a caption of its title, with no icon or time link.
    if (block.pieces.empty()) return new LPCaption(qtText(block.title));
    auto* header = new QWidget;
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(0, 6, 0, 0);
    layout->setSpacing(9);
    if (block.icon) layout->addWidget(lineLabel(qtText(*block.icon), emojiFont(17), LP::C::ink), 0, Qt::AlignVCenter);
    // The title takes the stretch, so the icon and the time link keep their natural widths.
    auto* title = wrappedText(qtText(block.title), LP::serifFont(19, LP::Weight::medium), LP::C::ink, 0, true);
    title->setObjectName(QStringLiteral("blockTitle"));
    layout->addWidget(title, 1, Qt::AlignVCenter);
    if (block.seconds) {
        layout->addSpacing(12);
        layout->addWidget(new TimeLink(*block.seconds), 0, Qt::AlignVCenter);
    }
    return header;
}

QWidget* pointsView(const std::vector<SummaryPresentation::Point>& points) {
    auto* view = new QWidget;
    auto* layout = column(view, 10);
    const QFont textFont = LP::serifFont(15.5);
    const QFont linkFont = LP::font(12, LP::Weight::regular, LP::Design::monospaced);
    for (const SummaryPresentation::Point& point : points) {
        auto* line = rowLayout(12);
        QWidget* cell = nullptr;
        // A point's time link sits in a cell whose top is dropped by baselineDrop, so the link's
        // baseline meets the first line of the text. A point without a time gets an empty 44 px
        // cell, so its text lines up with the others.
        if (point.seconds) {
            cell = new QWidget;
            auto* inCell = column(cell, 0);
            inCell->setContentsMargins(0, baselineDrop(textFont, linkFont), 0, 0);
            auto* link = new TimeLink(*point.seconds);
            inCell->addWidget(link, 0, Qt::AlignLeft | Qt::AlignTop);
            inCell->addStretch();
            // An hour's timecode is wider than the cell: it widens the cell rather than being cut.
            cell->setFixedWidth(std::max(44, link->sizeHint().width()));
        } else {
            cell = new QWidget;
            cell->setFixedSize(44, 1);
        }
        line->addWidget(cell, 0, Qt::AlignTop);
        line->addWidget(wrappedText(qtText(point.text), textFont, LP::C::inkProse, 9.3, true), 1);
        layout->addLayout(line);
    }
    return view;
}

MarkdownText* markedUp(const std::string& text, const QFont& font, const QColor& colour, qreal lineSpacing) {
    return new MarkdownText(qtText(text), font, colour, lineSpacing);
}

}  // namespace

StripedPanel::StripedPanel(QColor fill, qreal radius, QColor stripe, int stripeWidth, QWidget* parent)
    : QWidget(parent), fill_(fill), radius_(radius), stripe_(stripe), stripeWidth_(stripeWidth) {}

// The clip is set before both fills, so the stripe is cut by the same rounded corners as the fill.
// Children paint over both.
void StripedPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), radius_, radius_);
    painter.setClipPath(shape);
    painter.fillRect(rect(), fill_);
    painter.fillRect(QRect(0, 0, stripeWidth_, height()), stripe_);
}

QWidget* calloutView(const StructuredSummary::Callout& callout) {
    // Any kind other than accent takes the warn colours.
    const bool accent = callout.kind == StructuredSummary::Callout::Kind::accent;
    const QColor tint = accent ? LP::C::accent : LP::C::warn;
    auto* view = new StripedPanel(accent ? LP::C::accentSoft : LP::C::paperWarm, 8, tint, 3);
    auto* layout = column(view, 7);
    // The left margin is the 3 px stripe plus 15 px of padding, so the text clears the stripe.
    layout->setContentsMargins(3 + 15, 13, 15, 13);
    auto* titleRow = rowLayout(7);
    if (callout.icon) titleRow->addWidget(lineLabel(qtText(*callout.icon), emojiFont(13), LP::C::ink));
    QFont titleFont = LP::font(11.5, LP::Weight::semibold);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    auto* title = lineLabel(qtText(callout.title), titleFont, tint);
    title->setObjectName(QStringLiteral("calloutTitle"));
    titleRow->addWidget(title);
    titleRow->addStretch();
    layout->addLayout(titleRow);
    for (const std::string& paragraph : callout.paragraphs)
        layout->addWidget(markedUp(paragraph, LP::font(14), LP::C::inkBody, 7));
    return view;
}

QWidget* quoteView(const StructuredSummary::Quote& quote) {
    auto* view = new QWidget;
    auto* layout = new QHBoxLayout(view);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(14);
    auto* stripe = new StripedPanel(
        Qt::transparent, 0,
        QColor(LP::C::accent.red(), LP::C::accent.green(), LP::C::accent.blue(), qRound(0.35 * 255)), 2);
    stripe->setFixedWidth(2);
    stripe->setObjectName(QStringLiteral("quoteStripe"));
    layout->addWidget(stripe);
    auto* body = new QWidget;
    auto* inBody = column(body, 6);
    QFont italic = LP::serifFont(16);
    italic.setItalic(true);
    auto* text = wrappedText(qtText(quote.display()), italic, LP::C::inkProse, 8.8, true);
    text->setObjectName(QStringLiteral("quoteText"));
    inBody->addWidget(text);
    auto* source = rowLayout(8);
    if (quote.speaker) source->addWidget(lineLabel(qtText("— " + *quote.speaker), LP::font(12.5), LP::C::inkThird));
    source->addWidget(new TimeLink(quote.startSeconds));
    source->addStretch();
    inBody->addLayout(source);
    layout->addWidget(body, 1);
    return view;
}

QWidget* assignmentsView(const std::vector<SummaryPresentation::Action>& actions) {
    // The table's rows lie inside its rounded edge, which is drawn over them.
    class Table : public QWidget {
    public:
        using QWidget::QWidget;

    protected:
        // The mask clips the row fills to the rounded shape at the corners. The edge is then
        // stretched over the whole table and raised above the rows, so its border lies on top. The
        // edge is found by object name, because it is created after the rows.
        void resizeEvent(QResizeEvent*) override {
            QPainterPath shape;
            shape.addRoundedRect(QRectF(rect()), 9, 9);
            setMask(QRegion(shape.toFillPolygon().toPolygon()));
            if (auto* edge = findChild<QWidget*>(QStringLiteral("tableEdge"))) {
                edge->setGeometry(rect());
                edge->raise();
            }
        }
    };
    class Edge : public QWidget {
    public:
        using QWidget::QWidget;

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(LP::C::edgeToolbar, 1));
            // Inset by half a pixel, so the 1 px pen falls on whole pixels inside the widget.
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
        }
    };

    auto* table = new Table;
    auto* layout = column(table, 0);
    for (size_t index = 0; index < actions.size(); ++index) {
        const SummaryPresentation::Action& action = actions[index];
        auto* line = new QWidget;
        line->setObjectName(QStringLiteral("assignment"));
        line->setAutoFillBackground(true);
        QPalette fill = line->palette();
        // Rows alternate: rows 0 and 2 get paperWarm, row 1 gets paper.
        fill.setColor(QPalette::Window, index % 2 == 0 ? LP::C::paperWarm : LP::C::paper);
        line->setPalette(fill);
        auto* inLine = new QHBoxLayout(line);
        inLine->setContentsMargins(15, 11, 15, 11);
        inLine->setSpacing(14);
        // A missing assignee shows an em dash. The fixed width of 88 keeps assignees in one column
        // across rows.
        auto* assignee = wrappedText(action.assignee ? qtText(*action.assignee) : QStringLiteral("—"),
                                     LP::font(13.5, LP::Weight::semibold), LP::C::ink, 0, true);
        assignee->setObjectName(QStringLiteral("assignee"));
        assignee->setFixedWidth(88);
        inLine->addWidget(assignee, 0, Qt::AlignTop);
        inLine->addWidget(wrappedText(qtText(action.text), LP::font(13.5), LP::C::inkBody, 6.75, true), 1,
                          Qt::AlignTop);
        if (action.deadline)
            inLine->addWidget(lineLabel(qtText(*action.deadline), LP::font(13), LP::C::inkFourth), 0, Qt::AlignTop);
        layout->addWidget(line);
        // Rules go only between rows, so n actions give n − 1 rules.
        if (index + 1 < actions.size()) {
            auto* rule = new QWidget;
            rule->setObjectName(QStringLiteral("assignmentRule"));
            rule->setFixedHeight(1);
            rule->setAutoFillBackground(true);
            QPalette ruleFill = rule->palette();
            ruleFill.setColor(QPalette::Window, assignmentRule);
            rule->setPalette(ruleFill);
            layout->addWidget(rule);
        }
    }
    // The edge is a child of the table but not in its layout. It gets its geometry only from
    // Table's resizeEvent. It lets mouse events through, so text in the rows beneath stays
    // selectable.
    auto* edge = new Edge(table);
    edge->setObjectName(QStringLiteral("tableEdge"));
    edge->setAttribute(Qt::WA_TransparentForMouseEvents);
    return table;
}

QWidget* blockView(const SummaryPresentation::Block& block) {
    auto* view = new QWidget;
    auto* layout = column(view, 12);
    layout->addWidget(header(block));
    for (const SummaryPresentation::Piece& piece : block.pieces) {
        switch (piece.kind()) {
            case PieceKind::paragraph:
                layout->addWidget(markedUp(piece.paragraphText(), LP::serifFont(16), LP::C::inkProse, 9.92));
                break;
            case PieceKind::callout: layout->addWidget(calloutView(piece.calloutValue())); break;
            case PieceKind::quote: layout->addWidget(quoteView(piece.quoteValue())); break;
        }
    }
    // Points and assignments follow the pieces, and each is added only when non-empty.
    if (!block.points.empty()) layout->addWidget(pointsView(block.points));
    if (!block.actions.empty()) layout->addWidget(assignmentsView(block.actions));
    return view;
}

QWidget* checklistView(const std::vector<StructuredSummary::ChecklistGroup>& groups, const Localizer& localizer) {
    auto* view = new QWidget;
    auto* layout = column(view, 16);
    layout->addWidget(new LPCaption(localizer.text("Что делать дальше", "What to do next")));
    // One pixmap is made for the square and shared by every item's mark.
    const QPixmap square = LP::symbol(LP::Symbol::square, 12, LP::C::inkGhost);
    for (const StructuredSummary::ChecklistGroup& group : groups) {
        auto* inGroup = new QVBoxLayout;
        inGroup->setSpacing(9);
        inGroup->addWidget(wrappedText(qtText(group.title), LP::font(13, LP::Weight::semibold), LP::C::ink, 0, true));
        for (const StructuredSummary::ChecklistGroup::Item& item : group.items) {
            auto* line = rowLayout(9);
            auto* mark = new QLabel;
            mark->setPixmap(square);
            mark->setContentsMargins(0, 2, 0, 0);
            line->addWidget(mark, 0, Qt::AlignTop);
            auto* texts = new QVBoxLayout;
            texts->setSpacing(2);
            texts->addWidget(wrappedText(qtText(item.text), LP::font(14), LP::C::inkBody, 0, true));
            // A rationale, when present, goes under the item's text in smaller and lighter type.
            if (item.rationale)
                texts->addWidget(wrappedText(qtText(*item.rationale), LP::font(12.5), LP::C::inkThird, 0, true));
            line->addLayout(texts, 1);
            inGroup->addLayout(line);
        }
        layout->addLayout(inGroup);
    }
    return view;
}

}  // namespace lorvane
