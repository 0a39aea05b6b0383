#pragma once

#include <QWidget>

namespace lorvane {

// A row drawn by its subclass that reports a left-button click: a press and a
// release both inside the row. Other buttons are taken and do nothing.
class LPClickableRow : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool pressed_ = false;
};

}  // namespace lorvane
