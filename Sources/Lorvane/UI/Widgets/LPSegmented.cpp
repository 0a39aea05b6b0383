/*
 * A row of segments, each with a title and a value. The selection is a QVariant matched by
 * equality against the values, and nothing is highlighted when none match. Every size is computed
 * on demand from the titles' fonts and the shared width. A left click pressed and released on one
 * segment sets the selection and emits selectionWritten(); setSelection() called from code never
 * emits. A change of selection slides the white thumb from where it was drawn to the new segment.
 */
#include "Lorvane/UI/Widgets/LPSegmented.h"

#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPShapes.h"
#include "Lorvane/UI/Widgets/LPTimingCurves.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace lorvane {

namespace {

constexpr qreal segmentSpacing = 2;
constexpr qreal wellPadding = 2;
constexpr qreal wellRadius = 7;
constexpr qreal thumbRadius = 5;
constexpr qreal titleHorizontalPadding = 14;
constexpr qreal titleVerticalPadding = 4;
constexpr int slideMilliseconds = 180;

QRectF between(const QRectF& from, const QRectF& to, qreal progress) {
    // Each edge moves linearly: a left edge going from 2 to 60 is at 31 when progress is 0.5.
    const auto mix = [progress](qreal a, qreal b) { return a + (b - a) * progress; };
    return QRectF(QPointF(mix(from.left(), to.left()), mix(from.top(), to.top())),
                  QPointF(mix(from.right(), to.right()), mix(from.bottom(), to.bottom())));
}

}  // namespace

LPSegmented::LPSegmented(std::vector<Option> options, const QVariant& selection, bool animates, QWidget* parent)
    : QWidget(parent),
      options_(std::move(options)),
      selection_(selection),
      animates_(animates),
      slider_(new QVariantAnimation(this)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    slider_->setStartValue(0.0);
    slider_->setEndValue(1.0);
    slider_->setDuration(slideMilliseconds);
    slider_->setEasingCurve(LP::easeInEaseOut());
    connect(slider_, &QVariantAnimation::valueChanged, this, [this](const QVariant& progress) {
        slide_ = progress.toDouble();
        update();
    });
}

void LPSegmented::setSelection(const QVariant& selection) {
    if (selection == selection_) return;
    // Both ends need a matching option to slide: the old one is tested here, and the new one after
    // the change.
    const bool slides = animates_ && isVisible() && selectedIndex() >= 0;
    // This is taken before the change, while the slider may still be running, so a new slide
    // starts from the thumb as drawn.
    const QRectF shownThumb = thumbRect();
    selection_ = selection;
    slider_->stop();
    if (slides && selectedIndex() >= 0) {
        thumbStart_ = shownThumb;
        slide_ = 0;
        slider_->start();
    } else {
        slide_ = 1;
    }
    // The chosen title is medium weight, so the widths can change with the selection.
    updateGeometry();
    update();
}

QSize LPSegmented::sizeHint() const {
    qreal width = 2 * wellPadding;
    for (int index = 0; index < static_cast<int>(options_.size()); ++index)
        width += segmentWidth(index) + (index > 0 ? segmentSpacing : 0);
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(segmentHeight() + 2 * wellPadding))};
}

void LPSegmented::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The well is painted at the hinted size, not the widget's, so any extra space in the widget
    // stays blank.
    LP::fillRounded(painter, QRectF(QPointF(0, 0), QSizeF(sizeHint())), wellRadius, LP::C::segmentWell);
    if (selectedIndex() >= 0) {
        const QRectF thumb = thumbRect();
        LP::fillRounded(painter, thumb.translated(0, 1), thumbRadius, QColor(0, 0, 0, 26));
        LP::fillRounded(painter, thumb, thumbRadius, LP::C::paper);
    }
    for (int index = 0; index < static_cast<int>(options_.size()); ++index) {
        painter.setFont(fontFor(index));
        painter.setPen(index == selectedIndex() ? LP::C::ink : LP::C::inkSecond);
        painter.drawText(segmentRect(index), Qt::AlignCenter | Qt::TextSingleLine, options_[index].title);
    }
}

void LPSegmented::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // pressed_ is -1 when the press falls in the padding or in a gap.
    pressed_ = segmentAt(event->position());
}

void LPSegmented::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    const int released = segmentAt(event->position());
    // Dragging to another segment, or off the control, chooses nothing.
    const bool chosen = released >= 0 && released == pressed_;
    pressed_ = -1;
    if (!chosen) return;
    const QVariant value = options_[released].value;
    // The selection is set before the signal, so slots see it. Clicking the segment already chosen
    // leaves the selection unchanged but still emits.
    setSelection(value);
    emit selectionWritten(value);
}

int LPSegmented::selectedIndex() const {
    for (int index = 0; index < static_cast<int>(options_.size()); ++index) {
        if (options_[index].value == selection_) return index;
    }
    return -1;
}

QFont LPSegmented::fontFor(int index) const {
    return LP::font(12.5, index == selectedIndex() ? LP::Weight::medium : LP::Weight::regular);
}

void LPSegmented::setTitles(const std::vector<QString>& titles) {
    // Only as many titles as both lists hold are changed; extra titles are ignored, and segments
    // without a new title keep their old one.
    for (size_t index = 0; index < std::min(titles.size(), options_.size()); ++index)
        options_[index].title = titles[index];
    updateGeometry();
    update();
}

std::vector<QString> LPSegmented::titles() const {
    std::vector<QString> titles;
    for (const Option& option : options_) titles.push_back(option.title);
    return titles;
}

void LPSegmented::setSharedWidth(int width) {
    // Negative widths clamp to 0, which means each segment takes its ideal width.
    sharedWidth_ = std::max(width, 0);
    updateGeometry();
    update();
}

qreal LPSegmented::idealWidth(int index) const {
    return QFontMetrics(fontFor(index)).horizontalAdvance(options_[index].title) + 2 * titleHorizontalPadding;
}

qreal LPSegmented::segmentWidth(int index) const {
    const int count = static_cast<int>(options_.size());
    if (sharedWidth_ == 0 || count == 0) return idealWidth(index);
    // The medium title of a chosen segment is the wider one: every segment
    // fits its title either way, so a click does not change the widths.
    qreal widest = 0;
    for (int other = 0; other < count; ++other) {
        const QString& title = options_[other].title;
        widest = std::max(widest, QFontMetrics(LP::font(12.5, LP::Weight::medium)).horizontalAdvance(title) +
                                      2 * titleHorizontalPadding);
    }
    // Example: a shared width of 200 over 3 segments gives (200 - 4 - 4) / 3 = 64 px each, unless
    // a title needs more, in which case the total can exceed the shared width.
    const qreal share = (sharedWidth_ - 2 * wellPadding - segmentSpacing * (count - 1)) / count;
    return std::max(share, widest);
}

qreal LPSegmented::segmentHeight() const {
    const int text =
        std::max(QFontMetrics(LP::font(12.5, LP::Weight::medium)).height(), QFontMetrics(LP::font(12.5)).height());
    return text + 2 * titleVerticalPadding;
}

QRectF LPSegmented::segmentRect(int index) const {
    qreal left = wellPadding;
    for (int before = 0; before < index; ++before) left += segmentWidth(before) + segmentSpacing;
    return QRectF(left, wellPadding, segmentWidth(index), segmentHeight());
}

int LPSegmented::segmentAt(const QPointF& point) const {
    for (int index = 0; index < static_cast<int>(options_.size()); ++index) {
        if (segmentRect(index).contains(point)) return index;
    }
    return -1;
}

QRectF LPSegmented::thumbRect() const {
    const int selected = selectedIndex();
    if (selected < 0) return {};
    const QRectF target = segmentRect(selected);
    if (slider_->state() != QAbstractAnimation::Running) return target;
    return between(thumbStart_, target, slide_);
}

}  // namespace lorvane
