/*
 * Draws a translucent veil over a host widget while a file drag hovers it. It follows the model's
 * isDropTargeted signal, fading in over 120 ms and out over 90 ms, and hides once the fade ends at
 * zero. An event filter on the host keeps it sized to the host and on top of children added later,
 * and it lets mouse events pass through. paintEvent draws the veil, a dashed accent ring inset
 * from the edges, and a centred column of arrow tile, title and format line.
 */
#include "Lorvane/UI/Drop/DropOverlay.h"

#include "Lorvane/App/Model/AppModel.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPShapes.h"
#include "Lorvane/UI/Widgets/LPSymbols.h"
#include "Lorvane/UI/Widgets/LPTimingCurves.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace lorvane {

namespace {

constexpr int fadeInMilliseconds = 120;
constexpr int fadeOutMilliseconds = 90;
const QColor veil(253, 248, 241);
constexpr qreal veilOpacity = 0.9;
constexpr qreal ringInset = 12;
constexpr qreal ringRadius = 9;
constexpr qreal ringWidth = 2.5;
constexpr qreal tileSize = 64;
constexpr qreal spacing = 16;

// The ring sits ringInset pixels inside the area. The path is shrunk by half the pen width and the
// corner radius by the same amount, so the stroke's outer edge meets the inset rectangle with a
// 9-pixel radius.
void drawRing(QPainter& painter, const QRectF& area) {
    // Stroked inside its edge: the path runs half a line within the rectangle.
    const QRectF ring = area.adjusted(ringInset, ringInset, -ringInset, -ringInset);
    const qreal half = ringWidth / 2;
    QPainterPath path;
    path.addRoundedRect(ring.adjusted(half, half, -half, -half), ringRadius - half, ringRadius - half);
    QPen pen(LP::C::accent, ringWidth, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setDashPattern({7 / ringWidth, 6 / ringWidth});  // in line widths: 7 drawn, 6 left out
    pen.setDashOffset(0);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

}  // namespace

DropOverlay::DropOverlay(AppModel& model, Localizer& localizer, QWidget& host)
    : QWidget(&host), model_(model), localizer_(localizer), fade_(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("DropOverlay"));
    // Transparent to the mouse so that clicks and drags reach the widgets beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(host.rect());
    host.installEventFilter(this);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        opacity_ = value.toReal();
        update();
    });
    connect(fade_, &QVariantAnimation::finished, this, [this] {
        // Hides only when the fade ended at zero; a finished fade-in stays shown.
        if (opacity_ <= 0) hide();
    });
    connect(&model_, &AppModel::isDropTargetedChanged, this, [this] { follow(model_.isDropTargeted()); });
    connect(&localizer_, &Localizer::languageChanged, this, qOverload<>(&QWidget::update));
    setVisible(false);
    // Applies a drag that is already over the host when the overlay is made.
    if (model_.isDropTargeted()) follow(true);
}

QString DropOverlay::title() const { return localizer_.text("Отпустите — расшифруем", "Drop it — we’ll transcribe"); }

QString DropOverlay::formats() const { return QStringLiteral("MP3, M4A, WAV, MP4, OGG"); }

void DropOverlay::follow(bool targeted) {
    fade_->stop();
    fade_->setStartValue(opacity_);
    fade_->setEndValue(targeted ? 1.0 : 0.0);
    fade_->setDuration(targeted ? fadeInMilliseconds : fadeOutMilliseconds);
    fade_->setEasingCurve(targeted ? LP::easeOut() : LP::easeIn());
    if (targeted) {
        // Resizes and raises before showing, so the veil covers the host even if siblings changed
        // since the last drag.
        setGeometry(parentWidget()->rect());
        raise();
        show();
    }
    fade_->start();
}

bool DropOverlay::eventFilter(QObject* watched, QEvent* event) {
    // Keeps the overlay the size of the host on every resize.
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    // A child the host adds later would otherwise cover the overlay.
    if (watched == parentWidget() && event->type() == QEvent::ChildAdded && isVisible()) raise();
    return QWidget::eventFilter(watched, event);
}

void DropOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Sets the base opacity; save and restore scale it only for the veil, so the ring and text use
    // opacity_ alone.
    painter.setOpacity(opacity_);
    const QRectF area = rect();

    painter.save();
    painter.setOpacity(opacity_ * veilOpacity);
    painter.fillRect(area, veil);
    painter.restore();

    drawRing(painter, area);

    const QFont titleFont = LP::font(20, LP::Weight::semibold);
    const QFont formatsFont = LP::font(14);
    const qreal titleHeight = QFontMetricsF(titleFont).height();
    const qreal formatsHeight = QFontMetricsF(formatsFont).height();
    // The column is centred vertically. With a title height of 24 and a format height of 17, it is
    // 64 + 16 + 24 + 16 + 17 = 137 pixels, so it starts 68.5 above the centre.
    const qreal columnHeight = tileSize + spacing + titleHeight + spacing + formatsHeight;
    qreal top = area.center().y() - columnHeight / 2;

    const QRectF tile(area.center().x() - tileSize / 2, top, tileSize, tileSize);
    LP::fillRounded(painter, tile, 14, LP::C::accent);
    LP::drawSymbol(painter, LP::Symbol::arrowDown, QRectF(tile.center() - QPointF(12, 12), QSizeF(24, 24)), Qt::white);
    top += tileSize + spacing;

    painter.setFont(titleFont);
    painter.setPen(LP::C::ink);
    painter.drawText(QRectF(area.left(), top, area.width(), titleHeight), Qt::AlignHCenter | Qt::AlignVCenter, title());
    top += titleHeight + spacing;

    painter.setFont(formatsFont);
    painter.setPen(LP::C::inkThird);
    painter.drawText(QRectF(area.left(), top, area.width(), formatsHeight), Qt::AlignHCenter | Qt::AlignVCenter,
                     formats());
}

}  // namespace lorvane
