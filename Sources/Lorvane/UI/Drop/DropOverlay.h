#pragma once

#include <QWidget>

class QVariantAnimation;

namespace lorvane {

class AppModel;
class Localizer;

// What covers the window while a drag hovers over it: a warm veil, a dashed
// accent ring 12 px inside the edge, and in the middle an accent tile with a
// down arrow over "Отпустите — расшифруем" and the formats the program names.
// It follows the model's isDropTargeted, fading in over 0.12 s (ease-out) and
// out over 0.09 s (ease-in), covers its host whatever the host's size, and lets
// every mouse event through.
class DropOverlay : public QWidget {
    Q_OBJECT

public:
    DropOverlay(AppModel& model, Localizer& localizer, QWidget& host);

    // 0 hidden, 1 shown; in between while it fades.
    qreal opacity() const { return opacity_; }
    const QVariantAnimation& fade() const { return *fade_; }
    QString title() const;
    QString formats() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow(bool targeted);

    AppModel& model_;
    Localizer& localizer_;
    QVariantAnimation* fade_;
    qreal opacity_ = 0;
};

}  // namespace lorvane
