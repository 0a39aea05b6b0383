/*
 * Lays out a virtualised list. measure works out every entry's height and top through the row
 * callbacks, placeRows builds, positions and discards row widgets for a band around the viewport,
 * and paintEvent draws a divider under each row. Rows are kept in built_ by entry id, so
 * setEntries reuses a row's widget across updates. An animated setEntries stores a Transition
 * whose animation value drives progress; each tick re-places the rows between their old and new
 * places. At rest tops_ ascends, and the binary searches in placeRows and paintEvent rely on that.
 */
#include "Lorvane/UI/Library/LibraryList.h"

#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPTimingCurves.h"

#include <QGraphicsOpacityEffect>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>
#include <set>

namespace lorvane {

namespace {

// Each row is followed by this gap, where its divider is painted, so a row's top is the previous
// top plus the previous height plus 1.
constexpr int dividerHeight = 1;
// Rows are built this far beyond the visible part, so a short scroll shows
// them ready.
constexpr int buildMargin = 300;

// At full opacity the effect is removed rather than kept at 1. Lower values create the effect on
// demand and are clamped at 0.
void setOpacity(QWidget* row, double opacity) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(row->graphicsEffect());
    if (opacity >= 1) {
        if (effect) row->setGraphicsEffect(nullptr);
        return;
    }
    if (!effect) {
        effect = new QGraphicsOpacityEffect(row);
        row->setGraphicsEffect(effect);
    }
    effect->setOpacity(std::max(0.0, opacity));
}

void discardRow(QWidget* row) {
    row->hide();
    // A row may go while its own click is being handled: let it finish.
    row->deleteLater();
}

}  // namespace

// The list scrolls vertically only. Rows are children of the viewport and are positioned by hand,
// not by a layout.
LibraryList::LibraryList(LibraryListRows rows, QWidget* parent) : QAbstractScrollArea(parent), rows_(std::move(rows)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(20);
    viewport()->setAutoFillBackground(false);
}

// Cuts the animation's signals off from this object's handlers while it is being destroyed.
LibraryList::~LibraryList() {
    if (transition_) transition_->animation->disconnect(this);
}

void LibraryList::setEntries(std::vector<LibraryListEntry> entries, bool animate) {
    // A running motion jumps to its end first, so the old tops copied below are resting places,
    // not mid-motion positions.
    finishTransition();
    std::map<std::string, size_t> before;
    for (size_t i = 0; i < entries_.size(); ++i) before[entries_[i].id] = i;
    const std::vector<int> oldTops = tops_;
    const std::vector<int> oldHeights = heights_;
    entries_ = std::move(entries);

    std::set<std::string> now;
    for (const LibraryListEntry& entry : entries_) now.insert(entry.id);
    Transition transition;
    for (auto it = built_.begin(); it != built_.end();) {
        if (now.count(it->first)) {
            ++it;
            continue;
        }
        // Every built id comes from the old entries, so it is always found in before.
        const size_t index = before.at(it->first);
        if (animate) {
            // A leaving row ignores the mouse, so a click cannot act on an entry that is already
            // gone.
            it->second->setAttribute(Qt::WA_TransparentForMouseEvents);
            transition.leaving.push_back({it->second, oldTops[index], oldHeights[index]});
        } else {
            discardRow(it->second);
        }
        // Once erased from built_, the leaving row belongs only to the transition, and placeRows
        // will not discard it early.
        it = built_.erase(it);
    }
    for (const LibraryListEntry& entry : entries_) {
        auto found = built_.find(entry.id);
        // Only built rows are updated here; an unbuilt row is made fresh from its entry when it
        // scrolls into the band.
        if (found != built_.end()) rows_.update(found->second, entry);
        if (!animate) continue;
        // A staying row remembers its old top to glide from, and an id new to the list is marked
        // to fade in.
        if (auto old = before.find(entry.id); old != before.end())
            transition.fromTops[entry.id] = oldTops[old->second];
        else
            transition.entering.insert(entry.id);
    }
    // Runs after the diff because shownTop and placeRows need the new tops and heights.
    measure();
    if (animate) {
        transition.animation = LP::makeSpringTransition(this);
        connect(transition.animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            if (!transition_) return;
            transition_->progress = value.toDouble();
            placeRows();
            viewport()->update();
        });
        // At the end of the spring the same cleanup runs as for an interrupted motion.
        connect(transition.animation, &QVariantAnimation::finished, this, [this] { finishTransition(); });
        // transition_ must hold the transition before start, since each value change reads its
        // progress through it.
        transition_ = std::move(transition);
        transition_->animation->start();
    }
    // With animation this first placement uses progress 0: staying rows show at their old tops,
    // and entering rows show one height up, fully transparent.
    placeRows();
    // The dividers move only when the rows do; a row's own change repaints that row alone.
    if (animate || tops_ != oldTops || heights_ != oldHeights) viewport()->update();
}

// The transition is moved out and transition_ reset first, so the placeRows below sees no motion
// and sets final places and full opacity.
void LibraryList::finishTransition() {
    if (!transition_) return;
    Transition transition = std::move(*transition_);
    transition_.reset();
    transition.animation->disconnect(this);
    transition.animation->stop();
    // Deletion is deferred because this can run from inside the animation's own finished signal.
    transition.animation->deleteLater();
    for (const Leaving& leaving : transition.leaving) discardRow(leaving.row);
    // Entering rows may still be partly faded if the motion was cut short.
    for (auto& [id, row] : built_) setOpacity(row, 1);
    placeRows();
    viewport()->update();
}

std::vector<QWidget*> LibraryList::leavingRows() const {
    std::vector<QWidget*> rows;
    if (transition_)
        for (const Leaving& leaving : transition_->leaving) rows.push_back(leaving.row);
    return rows;
}

void LibraryList::remeasure() {
    measure();
    placeRows();
    viewport()->update();
}

QWidget* LibraryList::rowWidget(const std::string& id) const {
    auto found = built_.find(id);
    return found == built_.end() ? nullptr : found->second;
}

// Example: heights 40 and 60 in a 70-px viewport give tops 0 and 41, a content height of 102 and a
// scroll range of 0 to 32.
void LibraryList::measure() {
    const int width = viewport()->width();
    heights_.resize(entries_.size());
    tops_.resize(entries_.size());
    int top = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
        heights_[i] = rows_.height(entries_[i], width);
        tops_[i] = top;
        top += heights_[i] + dividerHeight;
    }
    contentHeight_ = top;
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, std::max(0, contentHeight_ - viewport()->height()));
}

// An entering row slides from one full height above its place: a 50-px row shows 50 px higher at
// progress 0 and 25 px higher at 0.5. A staying row moves linearly, so going from 100 to 200 it is
// at 125 at progress 0.25.
int LibraryList::shownTop(size_t index) const {
    const int top = tops_[index];
    if (!transition_) return top;
    const double progress = transition_->progress;
    const std::string& id = entries_[index].id;
    if (transition_->entering.count(id)) return top - static_cast<int>(std::lround((1 - progress) * heights_[index]));
    if (auto from = transition_->fromTops.find(id); from != transition_->fromTops.end())
        return from->second + static_cast<int>(std::lround((top - from->second) * progress));
    return top;
}

// Rows whose shown span meets the band from 300 px above the view to 300 px below it are built or
// reused; every other built row is discarded.
void LibraryList::placeRows() {
    const int scroll = verticalScrollBar()->value();
    const int from = scroll - buildMargin;
    const int to = scroll + viewport()->height() + buildMargin;
    const int width = viewport()->width();
    // In motion a row may show far from its place: every row is looked at.
    size_t start = 0;
    if (!transition_) {
        // upper_bound finds the first top past the band's start; the row before it may still reach
        // into the band, so the scan starts one earlier. With tops 0, 41 and 102 and a band
        // starting at 50, the scan starts at the second row.
        const auto first = std::upper_bound(tops_.begin(), tops_.end(), from) - tops_.begin();
        start = first > 0 ? static_cast<size_t>(first - 1) : 0;
    }

    std::set<std::string> wanted;
    for (size_t i = start; i < entries_.size(); ++i) {
        const int top = shownTop(i);
        // At rest tops ascend, so the first row starting at or below the band's end stops the
        // scan.
        if (!transition_ && top >= to) break;
        if (top >= to || top + heights_[i] <= from) continue;
        const LibraryListEntry& entry = entries_[i];
        wanted.insert(entry.id);
        // For an unbuilt id, operator[] inserts a null slot, which the lines below fill with a new
        // row.
        QWidget*& row = built_[entry.id];
        if (!row) {
            row = rows_.make(entry);
            row->setParent(viewport());
        }
        const bool entering = transition_ && transition_->entering.count(entry.id);
        setOpacity(row, entering ? transition_->progress : 1);
        // A row coming in passes under the rows above it.
        if (entering) row->lower();
        const QRect geometry(0, top - scroll, width, heights_[i]);
        // Geometry is set only when it differs, so rows at rest are not moved again on every pass.
        if (row->geometry() != geometry) row->setGeometry(geometry);
        if (!row->isVisible()) row->show();
    }
    for (auto it = built_.begin(); it != built_.end();) {
        if (wanted.count(it->first)) {
            ++it;
            continue;
        }
        discardRow(it->second);
        it = built_.erase(it);
    }
    if (!transition_) return;
    const double progress = transition_->progress;
    // A leaving row moves up by its own height as it fades: at progress 0.5 a 60-px row is 30 px
    // above its old top at half opacity.
    for (const Leaving& leaving : transition_->leaving) {
        setOpacity(leaving.row, 1 - progress);
        // Kept under the staying rows, so those cover it as they glide into its place.
        leaving.row->lower();
        const int top = leaving.top - static_cast<int>(std::lround(progress * leaving.height)) - scroll;
        leaving.row->setGeometry(0, top, width, leaving.height);
    }
}

void LibraryList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // A new width can change row heights, so heights and tops are recomputed before the rows are
    // placed.
    measure();
    placeRows();
}

// Scrolling re-places the rows from the scroll bar's value instead of shifting pixels, so the
// deltas are not used.
void LibraryList::scrollContentsBy(int, int) {
    placeRows();
    viewport()->update();
}

// The divider of a row is the 1-px line just below its bottom, at its top plus its height minus
// the scroll.
void LibraryList::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.fillRect(event->rect(), LP::C::paper);
    const int scroll = verticalScrollBar()->value();
    const QRect area = event->rect();
    // Only rows in built_ get a divider while in motion; leaving rows are no longer there and so
    // fade out without one.
    if (transition_) {
        // In motion each divider follows its row.
        for (const auto& [id, row] : built_)
            painter.fillRect(QRect(0, row->geometry().bottom() + 1, viewport()->width(), dividerHeight),
                             LP::C::edgeRow);
        return;
    }
    // Starts from the last row whose top lies at or above the repaint area's top, skips dividers
    // above the area and stops at the first one below it.
    const auto first = std::upper_bound(tops_.begin(), tops_.end(), area.top() + scroll) - tops_.begin();
    for (size_t i = first > 0 ? static_cast<size_t>(first - 1) : 0; i < entries_.size(); ++i) {
        const int y = tops_[i] + heights_[i] - scroll;
        if (y < area.top() - 1) continue;
        if (y > area.bottom()) break;
        painter.fillRect(QRect(0, y, viewport()->width(), dividerHeight), LP::C::edgeRow);
    }
}

}  // namespace lorvane
