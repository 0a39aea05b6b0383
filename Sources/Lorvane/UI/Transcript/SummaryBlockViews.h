#pragma once

#include "Lorvane/App/Model/SummaryPresentation.h"

#include <QColor>
#include <QWidget>

namespace lorvane {

class Localizer;

// The views the summary column is built of. Each is a plain widget that
// holds its texts and the time links of its moments (TimeLink children); the
// pane connects the links.

// A block: its header (a serif title with icon and time link over thematic
// pieces, else a caption), then its pieces, points or assignments.
QWidget* blockView(const SummaryPresentation::Block& block);
// A callout: a coloured stripe down its left side, its title and paragraphs.
QWidget* calloutView(const StructuredSummary::Callout& callout);
// A quote: a faint stripe, the quote in serif italic, its speaker and time.
QWidget* quoteView(const StructuredSummary::Quote& quote);
// The table of assignments, rows in alternating fills with rules between.
QWidget* assignmentsView(const std::vector<SummaryPresentation::Action>& actions);
// The checklist's caption and groups.
QWidget* checklistView(const std::vector<StructuredSummary::ChecklistGroup>& groups, const Localizer& localizer);

// A panel filled with `fill`, rounded at `radius`, with a stripe of `stripe`
// and `stripeWidth` down its left edge; its children lie over it.
class StripedPanel : public QWidget {
    Q_OBJECT

public:
    StripedPanel(QColor fill, qreal radius, QColor stripe, int stripeWidth, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
    qreal radius_;
    QColor stripe_;
    int stripeWidth_;
};

}  // namespace lorvane
