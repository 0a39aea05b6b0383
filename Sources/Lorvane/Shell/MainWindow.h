#pragma once

#include <QMainWindow>
#include <QTimer>
#include <functional>

namespace lorvane {

// The program's one window. Closing it only hides it; its geometry is handed
// to `saveGeometry` half a second after the last move or resize and whenever
// it is hidden.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(std::function<void()> saveGeometry, QWidget* parent = nullptr);

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::function<void()> saveGeometry_;
    QTimer saveLater_;
};

}  // namespace lorvane
