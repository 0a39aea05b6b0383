/*
 * Small factories for the pieces the transcript panes share: the setup of a reading scroll area, a
 * single-line label, a wrapping LPText, and escaping for menu text. Each factory returns a new
 * widget under the given parent, or an unparented one that the caller places in a layout.
 */
#include "Lorvane/UI/Transcript/PaneElements.h"

#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPText.h"

#include <QLabel>
#include <QScrollArea>

namespace lorvane {

void setUpReadingScrollArea(QScrollArea& area) {
    area.setFrameShape(QFrame::NoFrame);
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette colours = area.palette();
    colours.setColor(QPalette::Window, LP::C::paper);
    area.setPalette(colours);
    // The viewport fills its own background with the paper colour. Without this, the area behind
    // content shorter than the viewport would not be painted in that colour.
    area.viewport()->setAutoFillBackground(true);
    area.viewport()->setPalette(colours);
}

QLabel* lineLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(parent);
    // The plain-text format is set before the text. A string that looks like rich text is
    // therefore shown as typed.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, colour);
    label->setPalette(colours);
    return label;
}

LPText* wrappedText(const QString& text, const QFont& font, const QColor& colour, qreal lineSpacing, bool selectable,
                    QWidget* parent) {
    auto* label = new LPText(text, font, colour, lineSpacing, parent);
    label->setSelectable(selectable);
    return label;
}

// For example, "Q&A" becomes "Q&&A", which a menu shows as "Q&A".
QString menuText(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

}  // namespace lorvane
