/*
 * Shows a time of the recording as a borderless button whose text is the timecode, fixed once from
 * the seconds given to the constructor; each click is turned into revealed with those same
 * seconds.
 */
#include "Lorvane/UI/Transcript/TimeLink.h"

#include "Lorvane/UI/Widgets/LP.h"
#include "LorvaneCore/Shared/Timecode.h"

#include <QFontMetrics>
#include <QPainter>

namespace lorvane {

TimeLink::TimeLink(double seconds, QWidget* parent) : QAbstractButton(parent), seconds_(seconds) {
    setText(QString::fromStdString(formatTimecode(seconds)));
    setFont(LP::font(12, LP::Weight::regular, LP::Design::monospaced));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] { emit revealed(seconds_); });
}

// Exactly the text's advance and line height with no padding, so with the fixed size policy the
// link is no larger than its timecode.
QSize TimeLink::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()), metrics.height()};
}

void TimeLink::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(LP::C::accent);
    // The pressed state shows only as a fade to 0.7 opacity, since there is no bezel to darken.
    painter.setOpacity(isDown() ? 0.7 : 1);
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

}  // namespace lorvane
