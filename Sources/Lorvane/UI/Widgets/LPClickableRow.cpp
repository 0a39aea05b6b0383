/*
 * Tracks a left press so it can be matched with a release inside the row.
 */
#include "Lorvane/UI/Widgets/LPClickableRow.h"

#include <QMouseEvent>

namespace lorvane {

void LPClickableRow::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    // Every button is accepted, so no press passes on to the parent.
    event->accept();
}

void LPClickableRow::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    if (click) emit clicked();
}

}  // namespace lorvane
