#pragma once

#include <QColor>
#include <QWidget>

namespace lorvane {

// A rounded panel filled in one colour and edged 1 px in another, inside its
// own rectangle. Its content goes into the layout the owner gives it; the
// margins are the owner's too.
class LPCard : public QWidget {
    Q_OBJECT

public:
    LPCard(const QColor& fill, const QColor& edge, qreal radius, QWidget* parent = nullptr);

    void setColours(const QColor& fill, const QColor& edge);
    QColor fill() const { return fill_; }
    QColor edge() const { return edge_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
    QColor edge_;
    qreal radius_;
};

}  // namespace lorvane
