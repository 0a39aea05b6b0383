#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QScrollArea;
class QWidget;

namespace lorvane {

class LPText;

// The elements the transcript panes are built of. The texts take their text as
// plain text: nothing in it is read as markup or a mnemonic.

// A frameless scroll area on the white paper that scrolls only vertically,
// its scroll bar always shown.
void setUpReadingScrollArea(QScrollArea& area);

// One line at its natural width.
QLabel* lineLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent = nullptr);

// A text that wraps at the width it is given, with extra space between its lines.
LPText* wrappedText(const QString& text, const QFont& font, const QColor& colour, qreal lineSpacing, bool selectable,
                    QWidget* parent = nullptr);

// "&" doubled, so a menu item shows it rather than taking a mnemonic.
QString menuText(QString text);

}  // namespace lorvane
