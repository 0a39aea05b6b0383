#pragma once

#include <QWidget>

namespace lorvane {

// A small outlined badge with a short text: where a library record came from.
class LPOriginBadge : public QWidget {
    Q_OBJECT

public:
    explicit LPOriginBadge(const QString& title, QWidget* parent = nullptr);
    void setTitle(const QString& title);
    QString title() const { return title_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
};

}  // namespace lorvane
