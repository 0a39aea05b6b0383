/*
 * A single progress value from 0 to 1 drives everything: place derives the strip's height and the
 * content's offset and opacity from it. The spring animation feeds progress_ through valueChanged,
 * and finished calls finish, which deletes content that was leaving. setContent drops any earlier
 * content at once and slides the new one in from 0. clearContent marks the content as leaving and
 * slides it to 0. The event filter and resizeEvent call place again whenever the content's height
 * or the width changes.
 */
#include "Lorvane/UI/Library/SlidingStrip.h"

#include "Lorvane/UI/Widgets/LPTimingCurves.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>
#include <cmath>

namespace lorvane {

SlidingStrip::SlidingStrip(QWidget* parent) : QWidget(parent), animation_(LP::makeSpringTransition(this)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Empty at the start, so the strip has zero height and stays hidden.
    setFixedHeight(0);
    hide();
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        progress_ = value.toDouble();
        place();
    });
    connect(animation_, &QVariantAnimation::finished, this, &SlidingStrip::finish);
}

void SlidingStrip::setContent(QWidget* content, bool animate) {
    // Replacing content discards the old widget immediately and resets progress_, so the new
    // widget always comes in from fully out.
    if (content_) {
        animation_->stop();
        discardContent();
        progress_ = 0;
    }
    content_ = content;
    leaving_ = false;
    content_->setParent(this);
    content_->installEventFilter(this);
    // The opacity effect is parented to the content, so it is deleted along with it.
    content_->setGraphicsEffect(new QGraphicsOpacityEffect(content_));
    content_->show();
    show();
    slideTo(1, animate);
}

void SlidingStrip::clearContent(bool animate) {
    // Ignored when the strip is empty or already leaving, so a second close request does not
    // restart the slide.
    if (!content_ || leaving_) return;
    leaving_ = true;
    // On its way out it takes no clicks.
    content_->setAttribute(Qt::WA_TransparentForMouseEvents);
    slideTo(0, animate);
}

bool SlidingStrip::isAnimating() const { return animation_->state() == QAbstractAnimation::Running; }

void SlidingStrip::slideTo(double end, bool animate) {
    animation_->stop();
    // Without motion the strip jumps straight to the end value, and finish deletes leaving content
    // at once.
    if (!animate) {
        progress_ = end;
        finish();
        return;
    }
    // Starts from the current progress, so reversing midway continues from where the content is
    // instead of snapping.
    animation_->setStartValue(progress_);
    animation_->setEndValue(end);
    // Places once before starting, so the layout matches the start value before the first
    // animation frame.
    place();
    animation_->start();
}

void SlidingStrip::finish() {
    // Only leaving content is discarded; after an arrival, finish just places the content at its
    // final progress.
    if (leaving_) {
        discardContent();
        content_ = nullptr;
        leaving_ = false;
        progress_ = 0;
    }
    place();
}

void SlidingStrip::discardContent() {
    content_->removeEventFilter(this);
    content_->hide();
    // The content may be going from inside one of its own signals (a click on its close button).
    content_->deleteLater();
}

void SlidingStrip::place() {
    if (!content_) {
        setFixedHeight(0);
        hide();
        return;
    }
    // The strip spans its parent; while hidden it may not have that width yet.
    const int width = parentWidget() ? parentWidget()->width() : this->width();
    const int full = content_->hasHeightForWidth() ? content_->heightForWidth(width) : content_->sizeHint().height();
    // With a full height of 48 and progress 0.5, the strip is 24 px tall and the content sits at y
    // = -24, so its upper half is clipped above the strip's top edge.
    const int shown = static_cast<int>(std::lround(full * progress_));
    setFixedHeight(shown);
    content_->setGeometry(0, shown - full, width, full);
    if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(content_->graphicsEffect())) {
        fade->setOpacity(progress_);
        // The effect is switched off at full progress, so fully shown content paints directly.
        fade->setEnabled(progress_ < 1);
    }
}

bool SlidingStrip::eventFilter(QObject* watched, QEvent* event) {
    // The content's height changes with its text and state.
    if (watched == content_ && event->type() == QEvent::LayoutRequest) place();
    return QWidget::eventFilter(watched, event);
}

void SlidingStrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

}  // namespace lorvane
