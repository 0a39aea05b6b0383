#pragma once

#include <QRect>
#include <QSize>
#include <QWidget>
#include <chrono>
#include <memory>

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QMimeData;
class QTimer;

namespace lorvane {

// How long the panel stays after it lost activation (a click elsewhere): long
// enough for a drag that starts with that click to reach it.
inline constexpr std::chrono::milliseconds PANEL_OUTSIDE_CLICK_CLOSE_DELAY{1500};

// Where a drag over the panel goes. The default answers no operation and
// takes nothing.
class PanelDropTarget {
public:
    virtual ~PanelDropTarget() = default;
    virtual Qt::DropAction dragEntered(const QMimeData& data);
    virtual Qt::DropAction dragMoved(const QMimeData& data);
    virtual void dragLeft();
    // Whether the drop was taken.
    virtual bool dropped(const QMimeData& data);
};

// A drop target's answers to a window's drag events. An entry is always taken,
// so that the leave of a refused drag comes too, with the target's action; a
// move or a drop the target refuses is ignored. answerDrop says whether the
// drop was taken.
void answerDragEnter(PanelDropTarget& target, QDragEnterEvent& event);
void answerDragMove(PanelDropTarget& target, QDragMoveEvent& event);
bool answerDrop(PanelDropTarget& target, QDropEvent& event);

// The panel's frame on the screen, in y-down coordinates, from the anchor
// (the tray icon's rectangle, or a 1×1 one at the pointer), the panel's size
// and the screen's available area: centred under the anchor 6 px below it and
// kept 6 px inside the area; above the anchor when the anchor lies in the
// lower half of the area (a panel at the bottom of the screen).
QRect panelPlacement(const QRect& anchor, const QSize& panel, const QRect& available);
// The same on the screen that holds the anchor (the primary one when none does).
QRect panelPlacementOnScreen(const QRect& anchor, const QSize& panel);

// The floating panel under the tray icon: a frameless tool window on top of
// the others, always light, with rounded corners, sized to its content at each
// showing. Escape closes it; losing activation (a click in another window)
// closes it after a delay, unless it is activated again or a drag comes over
// it first; while a drag is over it, it stays. Drags go to its drop target.
// Nothing is installed on the application. Lives on the GUI thread.
class MenuBarPanel : public QWidget {
    Q_OBJECT

public:
    // Takes the content (the panel's view) as its child.
    explicit MenuBarPanel(QWidget* content, std::chrono::milliseconds closeDelay = PANEL_OUTSIDE_CLICK_CLOSE_DELAY,
                          QWidget* parent = nullptr);
    ~MenuBarPanel() override;

    // Sizes itself to the content, places itself by the anchor, shows and takes the keyboard.
    void showUnder(const QRect& anchor);
    // Hides the panel when it is visible.
    void closePanel();
    // Shows it under the anchor when hidden, else closes it.
    void toggle(const QRect& anchor);

    // Not owned; none restores the default target.
    void setDropTarget(PanelDropTarget* target);
    bool isClosePending() const;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void fitContent();
    void dragEnded();
    PanelDropTarget& target() const;

    QWidget* content_;
    QTimer* closeTimer_;
    PanelDropTarget defaultTarget_;
    PanelDropTarget* target_ = nullptr;
    QRect anchor_;
    bool active_ = false;
    bool dragOver_ = false;
};

}  // namespace lorvane
