/*
 * Holds one content widget in a centred column no wider than width_, with fixed space above and
 * below. Its height for a given width is the content's height at the clamped column width, plus
 * that space. place lays the content out the same way on resize, or when the content asks for a
 * new layout.
 */
#include "Lorvane/UI/Transcript/CentredColumn.h"

#include <QEvent>
#include <algorithm>

namespace lorvane {

CentredColumn::CentredColumn(QWidget* content, int width, int top, int bottom, QWidget* parent)
    : QWidget(parent), content_(content), width_(width), top_(top), bottom_(bottom) {
    content_->setParent(this);
    content_->installEventFilter(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// The result is clamped at zero, so a negative available width gives an empty column.
int CentredColumn::columnWidth(int available) const { return std::max(0, std::min(width_, available)); }

int CentredColumn::contentHeight(int width) const {
    if (content_->hasHeightForWidth()) return content_->heightForWidth(width);
    return content_->sizeHint().height();
}

QSize CentredColumn::sizeHint() const { return {width_, heightForWidth(width_)}; }

int CentredColumn::heightForWidth(int width) const { return top_ + contentHeight(columnWidth(width)) + bottom_; }

void CentredColumn::place() {
    const int column = columnWidth(width());
    // For example, a width of 900 and a column of 720 put the content at x 90.
    content_->setGeometry((width() - column) / 2, top_, column, contentHeight(column));
}

void CentredColumn::resizeEvent(QResizeEvent*) { place(); }

bool CentredColumn::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        place();
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace lorvane
