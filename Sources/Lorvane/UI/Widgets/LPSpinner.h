#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace lorvane {

// The small indeterminate progress mark: an arc turning in the given tint
// while the spinner is shown.
class LPSpinner : public QWidget {
    Q_OBJECT

public:
    explicit LPSpinner(const QColor& tint, int size = 16, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {size_, size_}; }
    bool isTurning() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QColor tint_;
    int size_;
    qreal angle_ = 0;
    QVariantAnimation* turn_;
};

}  // namespace lorvane
