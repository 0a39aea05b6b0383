#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>

class QWidget;

namespace platform {
class TaskPool;
}

namespace lorvane {

class AppModel;
class Localizer;

// Takes files dropped anywhere on an area of the window (the area and every
// widget inside it, text fields included) into the processing queue. Any drag
// over the area sets the model's isDropTargeted, and leaving or dropping clears
// it; every drop is accepted. The dropped files (collectDroppedFiles) go to the
// model's queue in one add() with the local origin, in their order; a drop that
// gives none adds nothing. Lives on the GUI thread, as long as the area.
class WindowDropIntake : public QObject {
    Q_OBJECT

public:
    WindowDropIntake(QWidget& area, AppModel& model, Localizer& localizer, platform::TaskPool& pool);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool isInsideArea(QObject* object) const;
    void hover();
    void leave();
    void drop(QEvent* event);

    QWidget& area_;
    QPointer<AppModel> model_;
    Localizer& localizer_;
    platform::TaskPool& pool_;
    // Moving between two widgets of the area leaves one before entering the
    // other; a leave counts only when nothing entered in the same turn.
    uint64_t hoverSequence_ = 0;
};

}  // namespace lorvane
