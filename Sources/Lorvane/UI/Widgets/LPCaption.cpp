/*
 * A plain-text label in the caption font and faint ink; its text, whether given at construction or
 * later, always passes through setCaption() to be capitalised.
 */
#include "Lorvane/UI/Widgets/LPCaption.h"

#include "Lorvane/UI/Widgets/LP.h"
#include "LorvaneCore/Text/UnicodeText.h"

namespace lorvane {

LPCaption::LPCaption(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    QFont font = LP::font(11.5, LP::Weight::semibold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.92);
    setFont(font);
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, LP::C::inkFourth);
    setPalette(colours);
    setCaption(text);
}

void LPCaption::setCaption(const QString& text) {
    // The text goes to UTF-8 and back around the uppercasing.
    setText(QString::fromStdString(uppercasedLocaleIndependent(text.toStdString())));
}

}  // namespace lorvane
