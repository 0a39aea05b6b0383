/*
 * Shows the transcript's recognised segments as a TimedRowList, with one row per segment and its
 * precise start time in the gutter. The rows sit under a one-line note that has a rule beneath it.
 * When the model names a segment index as its scroll target, the pane measures up to that row,
 * centres it in the viewport with a 250 ms animation, and then clears the target.
 */
#include "Lorvane/UI/Transcript/VerbatimPane.h"

#include "Lorvane/App/Model/AppModel.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/UI/Transcript/PreciseTimecode.h"
#include "Lorvane/UI/Transcript/TimedRowList.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "LorvaneCore/Library/TranscriptRecord.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <algorithm>

namespace lorvane {

namespace {

// Space between the note's line of text and the rule at its bottom.
constexpr int noteGap = 8;

std::vector<TimedRowList::Row> verbatimRows(const Transcript& transcript) {
    const std::vector<TranscriptSegment> segments = transcript.segments();
    std::vector<TimedRowList::Row> rows;
    rows.reserve(segments.size());
    for (const TranscriptSegment& segment : segments)
        rows.push_back({QString::fromStdString(formatPreciseTimecode(segment.startSeconds())),
                        QString::fromStdString(segment.recognizedText())});
    return rows;
}

TimedRowList::Style verbatimStyle() {
    return {
        .columnWidth = 700,
        .margin = 32,
        .headerGap = 11,
        .rowSpacing = 11,
        .gutterWidth = 52,
        .gutterGap = 18,
        .gutterAlignment = Qt::AlignLeft,
        .gutterFont = LP::font(11.5, LP::Weight::regular, LP::Design::monospaced),
        .gutterColour = LP::C::inkGhost,
        .textFont = LP::font(14),
        .textColour = LP::C::inkBody,
        .lineSpacing = 8.68,
    };
}

}  // namespace

VerbatimNote::VerbatimNote(Localizer& localizer, QWidget* parent) : QWidget(parent) {
    setFont(LP::font(12.5));
    // Holds the localizer by reference, so the localizer must outlive the note.
    const auto update = [this, &localizer] {
        setText(localizer.text("Сырой вывод модели, без правок. Для цитат и сверки.",
                               "Raw model output, unedited. For quoting and checking."));
    };
    update();
    connect(&localizer, &Localizer::languageChanged, this, update);
}

void VerbatimNote::setText(const QString& text) {
    text_ = text;
    updateGeometry();
    QWidget::update();
}

QSize VerbatimNote::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text_), metrics.height() + noteGap};
}

// A 1 px rule along the bottom, only as wide as the text.
QRect VerbatimNote::ruleRect() const {
    return QRect(0, height() - 1, QFontMetrics(font()).horizontalAdvance(text_), 1);
}

void VerbatimNote::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(LP::C::inkFourth);
    const QFontMetrics metrics(font());
    painter.drawText(QRect(0, 0, width(), metrics.height()), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text_);
    painter.fillRect(ruleRect(), LP::C::edgeRow);
}

VerbatimPane::VerbatimPane(const TranscriptRecord& record, AppModel& model, Localizer& localizer, QWidget* parent)
    : RowListScrollArea(new TimedRowList(verbatimStyle(), verbatimRows(record.transcript), new VerbatimNote(localizer)),
                        parent),
      model_(model),
      scroll_(new QPropertyAnimation(verticalScrollBar(), "value", this)) {
    scroll_->setDuration(250);
    scroll_->setEasingCurve(QEasingCurve::InOutQuad);
    // The list reparented the note to itself, so the note is found among its children.
    auto* note = list()->findChild<VerbatimNote*>();
    // A new language changes the note's width, and so the header's height, so the visible rows are
    // laid out again.
    connect(&localizer, &Localizer::languageChanged, this, [this, note] {
        note->updateGeometry();
        showVisibleRows();
    });
    connect(&model_, &AppModel::scrollTargetChanged, this, &VerbatimPane::scrollToTarget);
}

bool VerbatimPane::isScrolling() const { return scroll_->state() == QAbstractAnimation::Running; }

void VerbatimPane::scrollToTarget() {
    const std::optional<int64_t> target = model_.scrollTarget();
    if (!target) return;
    std::optional<int> centre;
    // Negative targets are ignored. An index past the last row also gives no centre, because
    // rowCentre returns none.
    if (*target >= 0) centre = list()->rowCentre(static_cast<size_t>(*target));
    if (centre) {
        // The list is as tall as its measured rows now; the bar follows at once.
        showVisibleRows();
        QScrollBar* bar = verticalScrollBar();
        // The range is set at once from the list's new height, rather than waiting for the scroll
        // bar to catch up. With a 5000 px list and a 600 px viewport, the maximum is 4400; a
        // centre of 4800 gives 4500, which is clamped to 4400.
        bar->setRange(0, std::max(0, list()->height() - viewport()->height()));
        const int value = std::clamp(*centre - viewport()->height() / 2, bar->minimum(), bar->maximum());
        scroll_->stop();
        scroll_->setStartValue(bar->value());
        scroll_->setEndValue(value);
        scroll_->start();
    }
    // The target is cleared in every case, including when no row was found, so it is never acted
    // on twice.
    model_.setScrollTarget(std::nullopt);
}

}  // namespace lorvane
