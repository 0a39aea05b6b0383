#pragma once

#include <QLineEdit>

namespace lorvane {

// The settings' one-line entry: monospaced 13-pt text inset 11 px, on white in
// a rounded rectangle of radius 7 edged in the control colour, at a fixed
// height. The placeholder shows while the field is empty.
class LPTextField : public QLineEdit {
    Q_OBJECT

public:
    explicit LPTextField(int height = 30, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace lorvane
