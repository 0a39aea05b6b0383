/*
 * Places the floating panel under the tray icon and passes drags over panel windows to a drop
 * target. The answer functions turn a PanelDropTarget's replies into Qt drag-event acceptance and
 * are shared with the drop pad. panelPlacement computes a frame from the anchor, the size and the
 * available area, and panelPlacementOnScreen picks the screen. MenuBarPanel runs a single-shot
 * close timer: losing activation starts it unless a drag is over the panel, and a drag's end
 * starts it while the window is inactive. Activation, Hide, a drag's entry or move and closePanel
 * stop it.
 */
#include "Lorvane/UI/MenuBar/MenuBarPanel.h"

#include "Lorvane/UI/MenuBar/MenuPanelView.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <algorithm>

namespace lorvane {

namespace {

// gap is the distance kept from the anchor and from the area's edges; cornerRadius rounds the
// window's mask.
constexpr int gap = 6;
constexpr qreal cornerRadius = 10;

}  // namespace

// The default target refuses every drag and takes no drop.
Qt::DropAction PanelDropTarget::dragEntered(const QMimeData&) { return Qt::IgnoreAction; }
Qt::DropAction PanelDropTarget::dragMoved(const QMimeData&) { return Qt::IgnoreAction; }
void PanelDropTarget::dragLeft() {}
bool PanelDropTarget::dropped(const QMimeData&) { return false; }

void answerDragEnter(PanelDropTarget& target, QDragEnterEvent& event) {
    event.setDropAction(target.dragEntered(*event.mimeData()));
    event.accept();
}

void answerDragMove(PanelDropTarget& target, QDragMoveEvent& event) {
    const Qt::DropAction action = target.dragMoved(*event.mimeData());
    event.setDropAction(action);
    // Ignoring a refused move makes the drag show that no drop is possible here.
    if (action == Qt::IgnoreAction)
        event.ignore();
    else
        event.accept();
}

bool answerDrop(PanelDropTarget& target, QDropEvent& event) {
    const bool taken = target.dropped(*event.mimeData());
    // A taken drop accepts the action the source proposed, not the action answered during the
    // moves.
    if (taken)
        event.acceptProposedAction();
    else
        event.ignore();
    return taken;
}

QRect panelPlacement(const QRect& anchor, const QSize& panel, const QRect& available) {
    const int width = panel.width();
    const int height = panel.height();
    // QRect's right and bottom are the last pixel inside; the edges are one further.
    const int availableRight = available.x() + available.width();
    const int availableBottom = available.y() + available.height();
    // Centred on the anchor: for anchor x 100, width 20 and a 300-wide panel, x = 110 − 150 = −40,
    // which the next line lifts to the area's left edge plus 6.
    int x = anchor.x() + anchor.width() / 2 - width / 2;
    x = std::max(x, available.x() + gap);
    // The right clamp runs last, so a panel wider than the area keeps the right margin; on a
    // 0–1920 area the largest x is 1920 − 300 − 6 = 1614.
    x = std::min(x, availableRight - width - gap);
    int y = 0;
    const int anchorCentre = anchor.y() + anchor.height() / 2;
    // For an area from 0 to 1080, an anchor at y 1050 with height 30 has its centre at 1065, past
    // 540, so a 400-high panel goes above it at 1050 − 6 − 400 = 644.
    if (anchorCentre > available.y() + available.height() / 2) {
        y = anchor.y() - gap - height;
        y = std::max(y, available.y() + gap);
    } else {
        y = anchor.y() + anchor.height() + gap;
        // Below the anchor, the panel is pulled up so its bottom stays 6 inside the area.
        y = std::min(y, availableBottom - height - gap);
    }
    return {x, y, width, height};
}

QRect panelPlacementOnScreen(const QRect& anchor, const QSize& panel) {
    // The screen under the anchor's centre, else the primary one; with no screen at all the area
    // is just the panel's size at the origin.
    const QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), panel);
    return panelPlacement(anchor, panel, available);
}

MenuBarPanel::MenuBarPanel(QWidget* content, std::chrono::milliseconds closeDelay, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      content_(content),
      closeTimer_(new QTimer(this)) {
    setAcceptDrops(true);
    // Strong focus lets the panel receive Escape once it is shown.
    setFocusPolicy(Qt::StrongFocus);
    // paintEvent fills the whole rectangle, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The panel becomes the content's parent and so deletes it with itself.
    content_->setParent(this);
    content_->move(0, 0);
    closeTimer_->setSingleShot(true);
    closeTimer_->setInterval(closeDelay);
    connect(closeTimer_, &QTimer::timeout, this, &MenuBarPanel::closePanel);
    // Only a MenuPanelView reports size changes; any other content is sized only when the panel is
    // shown.
    if (auto* view = qobject_cast<MenuPanelView*>(content_)) {
        connect(view, &MenuPanelView::contentSizeChanged, this, [this] {
            // A hidden panel is not moved; it refits at its next showing.
            if (isVisible()) fitContent();
        });
    }
}

MenuBarPanel::~MenuBarPanel() = default;

void MenuBarPanel::fitContent() {
    // At least 1×1, so the window never gets an empty size.
    const QSize size = content_->sizeHint().expandedTo(QSize(1, 1));
    content_->resize(size);
    // The window takes the content's size, with the content at its origin, and is placed from the
    // anchor stored by showUnder().
    setGeometry(panelPlacementOnScreen(anchor_, size));
}

void MenuBarPanel::showUnder(const QRect& anchor) {
    anchor_ = anchor;
    // A close pending from an earlier deactivation must not hide the panel that was just reopened.
    closeTimer_->stop();
    fitContent();
    show();
    raise();
    // Activation and focus let Escape reach keyPressEvent and let a later click elsewhere
    // deactivate the panel and start the delay.
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
}

void MenuBarPanel::closePanel() {
    closeTimer_->stop();
    // Clearing dragOver_ keeps a drag that ended unseen from blocking the next delayed close.
    dragOver_ = false;
    if (isVisible()) hide();
}

void MenuBarPanel::toggle(const QRect& anchor) {
    if (isVisible())
        closePanel();
    else
        showUnder(anchor);
}

void MenuBarPanel::setDropTarget(PanelDropTarget* target) { target_ = target; }

bool MenuBarPanel::isClosePending() const { return closeTimer_->isActive(); }

PanelDropTarget& MenuBarPanel::target() const {
    // The default target is a member, and target() is const, so the const is cast away to hand out
    // the non-const reference.
    return target_ ? *target_ : const_cast<PanelDropTarget&>(defaultTarget_);
}

bool MenuBarPanel::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::WindowActivate:
            active_ = true;
            closeTimer_->stop();
            break;
        case QEvent::WindowDeactivate:
            active_ = false;
            // A drag over the panel keeps it open; dragEnded() starts the delay once that drag
            // leaves or drops.
            if (isVisible() && !dragOver_) closeTimer_->start();
            break;
        // A hide from any cause cancels a pending close.
        case QEvent::Hide: closeTimer_->stop(); break;
        default: break;
    }
    return QWidget::event(event);
}

void MenuBarPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        closePanel();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MenuBarPanel::resizeEvent(QResizeEvent* event) {
    // Rounded corners without a compositor: the window's shape itself.
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    // The mask is the rounded rectangle turned into a polygon, so the corners' pixels fall outside
    // the window itself.
    setMask(QRegion(outline.toFillPolygon().toPolygon()));
    QWidget::resizeEvent(event);
}

void MenuBarPanel::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), MP::paper); }

void MenuBarPanel::dragEnterEvent(QDragEnterEvent* event) {
    // Entry and each move mark the drag and stop the timer, so the panel stays for as long as the
    // drag lasts.
    dragOver_ = true;
    closeTimer_->stop();
    answerDragEnter(target(), *event);
}

void MenuBarPanel::dragMoveEvent(QDragMoveEvent* event) {
    dragOver_ = true;
    closeTimer_->stop();
    answerDragMove(target(), *event);
}

void MenuBarPanel::dragLeaveEvent(QDragLeaveEvent* event) {
    target().dragLeft();
    event->accept();
    // The target hears of the leave before the close delay can start.
    dragEnded();
}

void MenuBarPanel::dropEvent(QDropEvent* event) {
    answerDrop(target(), *event);
    dragEnded();
}

void MenuBarPanel::dragEnded() {
    dragOver_ = false;
    // An active panel is not put on the timer; it waits for the next deactivation.
    if (isVisible() && !active_) closeTimer_->start();
}

}  // namespace lorvane
