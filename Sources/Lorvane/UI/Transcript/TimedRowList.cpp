/*
 * Lays out a long column of gutter-and-text rows while making widgets only for rows near the
 * viewport. Row heights start as estimates from the average character width. One hidden LPText
 * replaces them with real measurements as rows come near, and tops_ holds the running sum of
 * heights so a position can be found by binary search. showArea drives the whole cycle: a width
 * change drops every measurement, the measured range is then widened until it stops moving, and
 * row widgets outside it are hidden into a spare pool before the rest are placed.
 */
#include "Lorvane/UI/Transcript/TimedRowList.h"

#include "Lorvane/UI/Widgets/LPText.h"

#include <QFontMetricsF>
#include <algorithm>
#include <cmath>

namespace lorvane {

TimedRowList::TimedRowList(Style style, std::vector<Row> rows, QWidget* header, QWidget* parent)
    : QWidget(parent), style_(std::move(style)), rows_(std::move(rows)), header_(header) {
    if (header_) header_->setParent(this);
    heights_.assign(rows_.size(), -1);
    const QFontMetricsF text(style_.textFont);
    const QFontMetricsF gutter(style_.gutterFont);
    // With text ascent 13.2 and gutter ascent 10.9, gutterDrop_ is round(2.3) = 2, so the smaller
    // gutter sits 2 px lower and the baselines meet. A larger gutter font would give a negative
    // drop, which is clamped to 0.
    averageCharacterWidth_ = std::max(1, static_cast<int>(std::lround(text.averageCharWidth())));
    lineHeight_ = static_cast<int>(std::ceil(text.height()));
    gutterLineHeight_ = static_cast<int>(std::ceil(gutter.height()));
    gutterDrop_ = std::max(0, static_cast<int>(std::lround(text.ascent() - gutter.ascent())));
    // A widget that is never shown and is used only for measuring, so measuring never disturbs the
    // visible rows.
    measurer_ = std::make_unique<LPText>(QString(), style_.textFont, style_.textColour, style_.lineSpacing);
}

TimedRowList::~TimedRowList() = default;

int TimedRowList::columnWidthNow() const { return std::max(0, std::min(style_.columnWidth, width_)); }

int TimedRowList::columnLeft() const { return (width_ - columnWidthNow()) / 2; }

// Never below 1, because estimatedHeight divides by it.
int TimedRowList::textWidth() const { return std::max(1, columnWidthNow() - style_.gutterWidth - style_.gutterGap); }

int TimedRowList::headerHeight() const {
    if (!header_) return 0;
    return header_->hasHeightForWidth() ? header_->heightForWidth(columnWidthNow()) : header_->sizeHint().height();
}

int TimedRowList::rowsTop() const { return style_.margin + (header_ ? headerHeight() + style_.headerGap : 0); }

int TimedRowList::estimatedHeight(size_t index) const {
    const qsizetype characters = rows_[index].text.size();
    // An empty text counts as zero height until it is measured.
    if (characters == 0) return 0;
    // Ceiling division. With 250 characters at 7 px, the text is 1750 px wide; in a 630 px text
    // width that is (1750 + 629) / 630 = 3 lines. At 16 px per line with spacing 8.68, the row is
    // 48 + round(17.36) = 65 px.
    const int lines = std::max<qsizetype>(1, (characters * averageCharacterWidth_ + textWidth() - 1) / textWidth());
    return lines * lineHeight_ + static_cast<int>(std::lround((lines - 1) * style_.lineSpacing));
}

int TimedRowList::measuredHeight(size_t index) const {
    return heights_[index] >= 0 ? heights_[index] : estimatedHeight(index);
}

void TimedRowList::measure(size_t index) {
    if (heights_[index] >= 0) return;
    measurer_->setText(rows_[index].text);
    const int text = measurer_->heightForWidth(textWidth());
    // A row with no gutter text needs only 1 px of its own; otherwise the dropped gutter line sets
    // a minimum height for the row.
    const int gutter = rows_[index].gutter.isEmpty() ? 1 : gutterDrop_ + gutterLineHeight_;
    heights_[index] = std::max(text, gutter);
    // A new height moves the tops of every later row.
    topsDirty_ = true;
}

void TimedRowList::updateTops() {
    if (!topsDirty_) return;
    tops_.resize(rows_.size());
    int top = 0;
    for (size_t index = 0; index < rows_.size(); ++index) {
        tops_[index] = top;
        top += measuredHeight(index) + style_.rowSpacing;
    }
    topsDirty_ = false;
}

int TimedRowList::contentHeight() const {
    int rows = 0;
    // Reads tops_, so updateTops must have run after the last measure.
    if (!rows_.empty()) rows = tops_.back() + measuredHeight(rows_.size() - 1);
    return rowsTop() + rows + style_.margin;
}

size_t TimedRowList::firstRowBelow(int y) const {
    // The first row whose bottom is below y.
    const auto after = std::upper_bound(tops_.begin(), tops_.end(), y);
    size_t index = static_cast<size_t>(after - tops_.begin());
    return index > 0 ? index - 1 : 0;
}

TimedRowList::RowViews TimedRowList::makeRow(size_t index) {
    RowViews row;
    // Hidden widgets from rows that scrolled away are reused before new ones are made. New ones
    // are children of the list, so they are destroyed with it.
    if (!spare_.empty()) {
        row = spare_.back();
        spare_.pop_back();
    } else {
        row.gutter = new LPText(QString(), style_.gutterFont, style_.gutterColour, 0, this);
        row.gutter->setWrapping(false);
        row.gutter->setHorizontalAlignment(style_.gutterAlignment);
        row.gutter->setSelectable(true);
        row.text = new LPText(QString(), style_.textFont, style_.textColour, style_.lineSpacing, this);
        row.text->setSelectable(true);
    }
    row.gutter->setText(rows_[index].gutter);
    row.text->setText(rows_[index].text);
    row.gutter->show();
    row.text->show();
    return row;
}

void TimedRowList::placeRow(size_t index, const RowViews& row) {
    const int top = rowsTop() + tops_[index];
    const int left = columnLeft();
    // A gutter text wider than its box keeps its full width. When trailing-aligned, its left edge
    // moves left so that its right edge stays on the box's edge.
    const int gutterWidth = std::max(style_.gutterWidth, row.gutter->sizeHint().width());
    const int gutterLeft = style_.gutterAlignment & Qt::AlignRight ? left + style_.gutterWidth - gutterWidth : left;
    row.gutter->setGeometry(gutterLeft, top + gutterDrop_, gutterWidth, gutterLineHeight_);
    row.text->setGeometry(left + style_.gutterWidth + style_.gutterGap, top, textWidth(), measuredHeight(index));
}

void TimedRowList::showArea(QSize viewport, int top) {
    // A new width changes every wrap, so all measured heights become estimates again.
    if (viewport.width() != width_) {
        width_ = viewport.width();
        std::fill(heights_.begin(), heights_.end(), -1);
        topsDirty_ = true;
    }
    if (header_) header_->setGeometry(columnLeft(), style_.margin, columnWidthNow(), headerHeight());
    // Rows within one screen above and below are made; measuring them may move
    // what follows, so the range is found again until it holds still.
    std::pair<size_t, size_t> range{0, 0};
    // Four passes at most, so a range that keeps shifting as rows are measured cannot loop
    // forever.
    for (int pass = 0; pass < 4 && !rows_.empty(); ++pass) {
        updateTops();
        // The range runs from one viewport above the visible area to one below it, in coordinates
        // from the first row's top.
        const int from = top - viewport.height() - rowsTop();
        const int to = top + 2 * viewport.height() - rowsTop();
        const size_t first = firstRowBelow(from);
        size_t last = first;
        while (last < rows_.size() && tops_[last] <= to) ++last;
        bool measured = false;
        for (size_t index = first; index < last; ++index) {
            if (heights_[index] < 0) measured = true;
            measure(index);
        }
        range = {first, last};
        if (!measured) break;
    }
    updateTops();
    // Made rows outside the final range are hidden and kept in spare_ rather than deleted.
    for (auto it = made_.begin(); it != made_.end();) {
        if (it->first < range.first || it->first >= range.second) {
            it->second.gutter->hide();
            it->second.text->hide();
            spare_.push_back(it->second);
            it = made_.erase(it);
        } else {
            ++it;
        }
    }
    for (size_t index = range.first; index < range.second; ++index) {
        auto found = made_.find(index);
        if (found == made_.end()) found = made_.emplace(index, makeRow(index)).first;
        placeRow(index, found->second);
    }
    // The list takes its full content height, estimated rows included, so the scroll area's range
    // covers the whole transcript.
    resize(width_, contentHeight());
}

std::optional<int> TimedRowList::rowCentre(size_t index) {
    if (index >= rows_.size()) return std::nullopt;
    // Every earlier row is measured so that the top it returns rests on no estimates.
    for (size_t row = 0; row <= index; ++row) measure(row);
    updateTops();
    return rowsTop() + tops_[index] + measuredHeight(index) / 2;
}

QSize TimedRowList::sizeHint() const { return {style_.columnWidth, height()}; }

}  // namespace lorvane
