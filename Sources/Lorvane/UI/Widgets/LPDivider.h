#pragma once

#include <QColor>
#include <QWidget>

namespace lorvane {

// A hairline across the width it is given, in the row-edge colour unless
// another is named.
class LPDivider : public QWidget {
    Q_OBJECT

public:
    explicit LPDivider(QWidget* parent = nullptr);
    explicit LPDivider(const QColor& colour, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {0, 1}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor colour_;
};

}  // namespace lorvane
