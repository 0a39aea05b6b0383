/*
 * Draws both faces of the copy button itself, over the base class's fill and edge. setJustCopied
 * sets the done state and starts a fade that moves copiedShown_ between 0 and 1. paintEvent draws
 * the idle word at 1 − copiedShown_ opacity, and the check mark with the copied word at
 * copiedShown_ opacity. The width is the wider of the shown face and the copied word, and it is
 * measured again when the language changes.
 */
#include "Lorvane/UI/Transcript/CopyFaceButton.h"

#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPSymbols.h"

#include <QFontMetrics>
#include <QPainter>
#include <QVariantAnimation>
#include <algorithm>

namespace lorvane {

namespace {

constexpr int checkSize = 10;
constexpr int checkGap = 5;
constexpr int padding = 12;

}  // namespace

CopyFaceButton::CopyFaceButton(Localizer& localizer, QWidget* parent)
    : LPCopyButton(QString(), false, parent), localizer_(localizer), fade_(new QVariantAnimation(this)) {
    setFont(LP::font(12.5));
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        copiedShown_ = value.toReal();
        update();
    });
    // Both words change with the language, so the width hint is refreshed.
    connect(&localizer_, &Localizer::languageChanged, this, [this] {
        updateGeometry();
        update();
    });
}

QString CopyFaceButton::idleText() const { return localizer_.text("Копировать", "Copy"); }

QString CopyFaceButton::copiedText() const { return localizer_.text("Скопировано", "Copied"); }

int CopyFaceButton::copiedFaceWidth() const {
    return checkSize + checkGap + QFontMetrics(face().font).horizontalAdvance(copiedText());
}

int CopyFaceButton::labelWidth() const {
    const QFontMetrics metrics(face().font);
    const int hidden = metrics.horizontalAdvance(copiedText());
    // For example, an idle word of 30 px and a copied word of 50 px give 50 at rest, and 65 when
    // copied (10 for the check + 5 for the gap + 50).
    const int shown = justCopied() ? copiedFaceWidth() : metrics.horizontalAdvance(idleText());
    return std::max(hidden, shown);
}

QSize CopyFaceButton::sizeHint() const { return {labelWidth() + 2 * padding, face().height.value_or(26)}; }

void CopyFaceButton::setJustCopied(bool copied) {
    if (copied == justCopied()) return;
    setDone(copied);
    fade_->stop();
    // Starting from the current value lets a change of direction mid-fade continue from where the
    // faces stand.
    fade_->setStartValue(copiedShown_);
    fade_->setEndValue(copied ? 1.0 : 0.0);
    // Fading in takes 140 ms and fading out takes 220 ms.
    fade_->setDuration(copied ? 140 : 220);
    fade_->setEasingCurve(copied ? QEasingCurve::OutQuad : QEasingCurve::InQuad);
    fade_->start();
    updateGeometry();
}

void CopyFaceButton::paintEvent(QPaintEvent* event) {
    // The fill and edge of the copy look; the label is drawn here.
    LPCopyButton::paintEvent(event);
    const Face look = face();
    QPainter painter(this);
    painter.setFont(look.font);
    if (isDown()) painter.setOpacity(look.pressedOpacity);
    // Each face's opacity is multiplied onto the pressed opacity.
    const qreal base = painter.opacity();
    const QFontMetrics metrics(look.font);
    if (copiedShown_ < 1) {
        painter.setOpacity(base * (1 - copiedShown_));
        painter.setPen(look.text);
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, idleText());
    }
    if (copiedShown_ > 0) {
        painter.setOpacity(base * copiedShown_);
        const int width = copiedFaceWidth();
        // The check mark and the copied word are centred together as one group.
        const int left = (this->width() - width) / 2;
        const QRectF check(left, (height() - checkSize) / 2.0, checkSize, checkSize);
        LP::drawSymbol(painter, LP::Symbol::checkmark, check, look.text);
        painter.setPen(look.text);
        painter.drawText(QRect(left + checkSize + checkGap, 0, width, height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, copiedText());
    }
}

}  // namespace lorvane
