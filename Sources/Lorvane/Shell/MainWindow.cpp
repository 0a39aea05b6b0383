/*
 * Keeps the main window alive when it is closed and reports its geometry through the given
 * callback. While the window is visible, each move or resize restarts a 500 ms single-shot timer,
 * so only the last change of a burst triggers a save. Hiding the window saves at once.
 */
#include "Lorvane/Shell/MainWindow.h"

#include <QCloseEvent>

namespace lorvane {

MainWindow::MainWindow(std::function<void()> saveGeometry, QWidget* parent)
    : QMainWindow(parent), saveGeometry_(std::move(saveGeometry)) {
    saveLater_.setSingleShot(true);
    saveLater_.setInterval(500);
    connect(&saveLater_, &QTimer::timeout, this, [this] { saveGeometry_(); });
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Ignoring the close keeps the window object alive; the hide() that follows goes through
    // hideEvent, which saves the geometry.
    event->ignore();
    hide();
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    if (isVisible()) saveLater_.start();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (isVisible()) saveLater_.start();
}

void MainWindow::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    // Stopping the pending timer keeps a delayed save from following the immediate one.
    saveLater_.stop();
    saveGeometry_();
}

}  // namespace lorvane
