#pragma once

#include <QObject>

class QGraphicsOpacityEffect;
class QVariantAnimation;
class QWidget;

namespace lorvane {

class AppModel;
class ExportBanner;
class Localizer;

// Shows the export banner over the foot of a host widget while the model has
// an export status: centred, its capsule 22 px above the host's bottom edge,
// sliding in from below with a fade when a status appears and out again when
// it clears (about 340 ms, out-cubic); a new status while it shows changes its
// content in place. "Показать" calls the model's revealExported(). It follows
// the host's size and stays above the host's other children.
class ExportBannerPresenter : public QObject {
    Q_OBJECT

public:
    ExportBannerPresenter(AppModel& model, Localizer& localizer, QWidget& host);

    ExportBanner& banner() const { return *banner_; }
    // Shown or arriving; false while it leaves and once it has gone.
    bool isPresenting() const { return presenting_; }
    const QVariantAnimation& transition() const { return *transition_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    void place();
    void slideTo(bool presented);

    AppModel& model_;
    QWidget& host_;
    ExportBanner* banner_;
    QGraphicsOpacityEffect* fade_;
    QVariantAnimation* transition_;
    // 0: below the host's edge and clear; 1: in place and opaque.
    qreal progress_ = 0;
    bool presenting_ = false;
};

}  // namespace lorvane
