#include "Lorvane/UI/Library/LibraryList.h"

#include "Lorvane/UI/Widgets/LP.h"

#include <QGraphicsOpacityEffect>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVariantAnimation>
#include <algorithm>
#include <set>

namespace lorvane {

namespace {

constexpr int dividerHeight = 1;
// Rows are built this far beyond the visible part, so a short scroll shows
// them ready.
constexpr int buildMargin = 300;
constexpr int transitionMilliseconds = 340;

}  // namespace

LibraryList::LibraryList(LibraryListRows rows, QWidget* parent) : QAbstractScrollArea(parent), rows_(std::move(rows)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(20);
    viewport()->setAutoFillBackground(false);
}

LibraryList::~LibraryList() {
    for (auto& [id, animation] : transitions_) animation->disconnect(this);
}

void LibraryList::setEntries(std::vector<LibraryListEntry> entries, bool animate) {
    std::set<std::string> before;
    for (const LibraryListEntry& entry : entries_) before.insert(entry.id);
    entries_ = std::move(entries);

    std::set<std::string> now;
    for (const LibraryListEntry& entry : entries_) now.insert(entry.id);
    for (auto it = built_.begin(); it != built_.end();) {
        if (now.count(it->first)) {
            ++it;
            continue;
        }
        // A row may go while its own click is being handled: let it finish.
        it->second->hide();
        it->second->deleteLater();
        it = built_.erase(it);
    }
    for (const LibraryListEntry& entry : entries_) {
        auto found = built_.find(entry.id);
        if (found != built_.end()) rows_.update(found->second, entry);
    }
    const std::vector<int> oldTops = tops_;
    const std::vector<int> oldHeights = heights_;
    measure();
    if (animate) {
        for (const LibraryListEntry& entry : entries_) {
            if (!before.count(entry.id)) startTransition(entry.id);
        }
    }
    placeRows();
    // The dividers move only when the rows do; a row's own change repaints that row alone.
    if (tops_ != oldTops || heights_ != oldHeights) viewport()->update();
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

void LibraryList::placeRows() {
    const int scroll = verticalScrollBar()->value();
    const int from = scroll - buildMargin;
    const int to = scroll + viewport()->height() + buildMargin;
    const int width = viewport()->width();
    const auto first = std::upper_bound(tops_.begin(), tops_.end(), from) - tops_.begin();
    const size_t start = first > 0 ? static_cast<size_t>(first - 1) : 0;

    std::set<std::string> wanted;
    for (size_t i = start; i < entries_.size() && tops_[i] < to; ++i) {
        const LibraryListEntry& entry = entries_[i];
        wanted.insert(entry.id);
        QWidget*& row = built_[entry.id];
        if (!row) {
            row = rows_.make(entry);
            row->setParent(viewport());
        }
        int offset = 0;
        if (auto transition = transitions_.find(entry.id); transition != transitions_.end()) {
            const double progress = transition->second->currentValue().toDouble();
            offset = -static_cast<int>((1 - progress) * heights_[i]);
            if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(row->graphicsEffect()))
                effect->setOpacity(progress);
        }
        const QRect geometry(0, tops_[i] - scroll + offset, width, heights_[i]);
        if (row->geometry() != geometry) row->setGeometry(geometry);
        if (!row->isVisible()) row->show();
    }
    for (auto it = built_.begin(); it != built_.end();) {
        if (wanted.count(it->first)) {
            ++it;
            continue;
        }
        it->second->hide();
        it->second->deleteLater();
        it = built_.erase(it);
    }
}

void LibraryList::startTransition(const std::string& id) {
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(transitionMilliseconds);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    transitions_[id] = animation;
    connect(animation, &QVariantAnimation::valueChanged, this, [this] { placeRows(); });
    connect(animation, &QVariantAnimation::finished, this, [this, id, animation] {
        transitions_.erase(id);
        animation->deleteLater();
        if (QWidget* row = rowWidget(id)) row->setGraphicsEffect(nullptr);
        placeRows();
    });
    // The row is built on the next placement; give it its fade there.
    placeRows();
    if (QWidget* row = rowWidget(id)) {
        auto* effect = new QGraphicsOpacityEffect(row);
        effect->setOpacity(0);
        row->setGraphicsEffect(effect);
    }
    animation->start();
}

void LibraryList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    measure();
    placeRows();
}

void LibraryList::scrollContentsBy(int, int) {
    placeRows();
    viewport()->update();
}

void LibraryList::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.fillRect(event->rect(), LP::C::paper);
    const int scroll = verticalScrollBar()->value();
    const QRect area = event->rect();
    const auto first = std::upper_bound(tops_.begin(), tops_.end(), area.top() + scroll) - tops_.begin();
    for (size_t i = first > 0 ? static_cast<size_t>(first - 1) : 0; i < entries_.size(); ++i) {
        const int y = tops_[i] + heights_[i] - scroll;
        if (y < area.top() - 1) continue;
        if (y > area.bottom()) break;
        painter.fillRect(QRect(0, y, viewport()->width(), dividerHeight), LP::C::edgeRow);
    }
}

}  // namespace lorvane
