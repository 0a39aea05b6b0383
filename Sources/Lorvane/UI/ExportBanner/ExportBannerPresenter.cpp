/*
 * Places and animates the banner on the host. follow reacts to the model's export status, slideTo
 * runs the transition toward shown or hidden starting from the current progress, and place turns
 * progress into the banner's geometry and opacity. Host resizes, banner layout requests and
 * language changes all run place again, so the banner keeps its position at any host size or
 * banner width.
 */
#include "Lorvane/UI/ExportBanner/ExportBannerPresenter.h"

#include "Lorvane/App/Model/AppModel.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/UI/ExportBanner/ExportBanner.h"
#include "Lorvane/UI/Widgets/LPTimingCurves.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>
#include <QWidget>
#include <cmath>

namespace lorvane {

namespace {

constexpr int bottomGap = 22;

}  // namespace

ExportBannerPresenter::ExportBannerPresenter(AppModel& model, Localizer& localizer, QWidget& host)
    : QObject(&host),
      model_(model),
      host_(host),
      banner_(new ExportBanner(
          localizer, [this] { model_.revealExported(); }, &host)),
      fade_(new QGraphicsOpacityEffect(banner_)),
      transition_(LP::makeSpringTransition(this)) {
    // The effect stays off until place runs with a progress below 1.
    fade_->setEnabled(false);
    banner_->setGraphicsEffect(fade_);
    banner_->hide();
    connect(transition_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        progress_ = value.toReal();
        place();
    });
    connect(transition_, &QVariantAnimation::finished, this, [this] {
        // Hides only after a slide out; a slide that turned around to come back in leaves the
        // banner shown.
        if (!presenting_) banner_->hide();
    });
    host_.installEventFilter(this);
    banner_->installEventFilter(this);
    // After the banner has taken the new language's texts, place it at its new width.
    connect(&localizer, &Localizer::languageChanged, this, &ExportBannerPresenter::place);
    connect(&model_, &AppModel::exportStatusChanged, this, &ExportBannerPresenter::follow);
    follow();
}

void ExportBannerPresenter::follow() {
    const auto& status = model_.exportStatus();
    // A cleared status keeps the banner's last content in place while it slides away.
    if (status) banner_->setStatus(*status);
    if (status.has_value() != presenting_) {
        slideTo(status.has_value());
    } else {
        place();
    }
}

void ExportBannerPresenter::slideTo(bool presented) {
    presenting_ = presented;
    // Starting again from progress_ lets a reversal mid-slide continue from where the banner is.
    transition_->stop();
    transition_->setStartValue(progress_);
    transition_->setEndValue(presented ? 1.0 : 0.0);
    if (presented) {
        banner_->show();
        banner_->raise();
    }
    transition_->start();
}

void ExportBannerPresenter::place() {
    const QSize size = banner_->sizeHint();
    const int bottomMargin = ExportBanner::shadowMargins().bottom();
    // With a host 600 high and a banner 80 high, shownTop = 600 - 22 - 80 + 19 = 517, so the
    // capsule's bottom sits 22 px above the host's edge; at progress 0.5 the top is 600 +
    // lround(-41.5) = 558.
    const int shownTop = host_.height() - bottomGap - size.height() + bottomMargin;
    const int hiddenTop = host_.height();
    const int top = hiddenTop + static_cast<int>(std::lround((shownTop - hiddenTop) * progress_));
    banner_->setGeometry((host_.width() - size.width()) / 2, top, size.width(), size.height());
    fade_->setOpacity(progress_);
    // At full progress the effect is turned off, so the banner draws directly.
    fade_->setEnabled(progress_ < 1);
}

bool ExportBannerPresenter::eventFilter(QObject* watched, QEvent* event) {
    // A child the host adds later would otherwise cover the banner.
    if (watched == &host_ && event->type() == QEvent::ChildAdded && banner_->isVisible()) banner_->raise();
    if ((watched == &host_ && event->type() == QEvent::Resize) ||
        (watched == banner_ && event->type() == QEvent::LayoutRequest)) {
        place();
    }
    // Events still reach their targets; the filter only watches.
    return QObject::eventFilter(watched, event);
}

}  // namespace lorvane
