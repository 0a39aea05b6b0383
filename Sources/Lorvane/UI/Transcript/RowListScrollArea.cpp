/*
 * Keeps a TimedRowList told which part of it is in view. Scroll-bar moves, resizes and show events
 * each call showVisibleRows, which passes the viewport size and the scroll offset to the list.
 */
#include "Lorvane/UI/Transcript/RowListScrollArea.h"

#include "Lorvane/UI/Transcript/PaneElements.h"
#include "Lorvane/UI/Transcript/TimedRowList.h"

#include <QScrollBar>

namespace lorvane {

RowListScrollArea::RowListScrollArea(TimedRowList* list, QWidget* parent) : QScrollArea(parent), list_(list) {
    setUpReadingScrollArea(*this);
    // The area does not resize the list to the viewport, so the list keeps the size it sets for
    // itself.
    setWidgetResizable(false);
    setWidget(list_);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { showVisibleRows(); });
}

void RowListScrollArea::showVisibleRows() { list_->showArea(viewport()->size(), verticalScrollBar()->value()); }

void RowListScrollArea::resizeEvent(QResizeEvent* event) {
    // The base handler runs first, so the viewport already has its new size when the list is told.
    QScrollArea::resizeEvent(event);
    showVisibleRows();
}

void RowListScrollArea::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    showVisibleRows();
}

}  // namespace lorvane
