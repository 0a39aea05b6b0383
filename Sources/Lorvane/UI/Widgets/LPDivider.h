#pragma once

#include <QWidget>

namespace lorvane {

// A hairline across the width it is given, in the row-edge colour.
class LPDivider : public QWidget {
    Q_OBJECT

public:
    explicit LPDivider(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {0, 1}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace lorvane
