/*
 * Watches every drag event in the application and keeps those aimed at the area or a widget inside
 * it. It consumes them, so no inner widget handles the drag itself. Hovers and leaves drive the
 * model's drop highlight through a sequence counter, which lets a deferred leave lapse when a new
 * hover follows. A drop clears the highlight and hands the mime data to collectDroppedFiles, whose
 * result goes to the model's queue.
 */
#include "Lorvane/UI/Drop/WindowDropIntake.h"

#include "Lorvane/App/Model/AppModel.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/UI/Drop/DroppedFiles.h"
#include "LorvaneCore/Queue/ProcessingQueue.h"

#include <QApplication>
#include <QDropEvent>
#include <QTimer>
#include <QWidget>

namespace lorvane {

namespace {

// A drop copies: a source that offers to move its files must keep them.
void acceptAsCopy(QDropEvent& event) {
    // When the source permits copying, the drop is forced to a copy even if a move was proposed;
    // otherwise the source's own proposal is accepted.
    if (event.possibleActions() & Qt::CopyAction) {
        event.setDropAction(Qt::CopyAction);
        event.accept();
    } else {
        event.acceptProposedAction();
    }
}

}  // namespace

WindowDropIntake::WindowDropIntake(QWidget& area, AppModel& model, Localizer& localizer, platform::TaskPool& pool)
    : QObject(&area), area_(area), model_(&model), localizer_(localizer), pool_(pool) {
    // Drags go to the innermost widget that takes drops: the area takes them
    // where nothing inside does, and the filter sees them wherever they land.
    area_.setAcceptDrops(true);
    qApp->installEventFilter(this);
}

// Objects that are not widgets never count as inside.
bool WindowDropIntake::isInsideArea(QObject* object) const {
    if (!object->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(object);
    return widget == &area_ || area_.isAncestorOf(widget);
}

bool WindowDropIntake::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
            if (!isInsideArea(watched)) return false;
            acceptAsCopy(*static_cast<QDragMoveEvent*>(event));
            hover();
            return true;
        case QEvent::DragLeave:
            if (!isInsideArea(watched)) return false;
            leave();
            return true;
        case QEvent::Drop:
            if (!isInsideArea(watched)) return false;
            drop(event);
            return true;
        default: return false;
    }
}

void WindowDropIntake::hover() {
    ++hoverSequence_;
    if (model_) model_->setDropTargeted(true);
}

void WindowDropIntake::leave() {
    // For example, a leave captures 5, the next widget's DragEnter raises the counter to 6, and
    // the timer then finds 5 ≠ 6 and leaves the flag set.
    QTimer::singleShot(0, this, [this, sequence = ++hoverSequence_] {
        if (sequence == hoverSequence_ && model_) model_->setDropTargeted(false);
    });
}

void WindowDropIntake::drop(QEvent* event) {
    auto* dropEvent = static_cast<QDropEvent*>(event);
    acceptAsCopy(*dropEvent);
    // Bumping the counter here cancels any leave still waiting from this drag.
    ++hoverSequence_;
    if (!model_) return;
    model_->setDropTargeted(false);
    collectDroppedFiles(
        *dropEvent->mimeData(), localizer_.language(),
        [model = model_](std::vector<std::filesystem::path> files) {
            if (files.empty() || !model) return;
            model->queue()->add(files, QueueItemOrigin::local());
        },
        pool_);
}

}  // namespace lorvane
