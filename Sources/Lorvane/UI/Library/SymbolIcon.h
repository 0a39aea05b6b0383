#pragma once

#include "Lorvane/UI/Widgets/LPSymbols.h"

#include <QColor>
#include <QWidget>

namespace lorvane {

// One symbol drawn at a fixed size in one colour, centred across the width it
// is given and placed `topPadding` below its top edge: the icon column of the
// library's rows.
class SymbolIcon : public QWidget {
    Q_OBJECT

public:
    SymbolIcon(int columnWidth, QWidget* parent = nullptr);

    void setSymbol(LP::Symbol symbol, qreal size, const QColor& colour, int topPadding);
    LP::Symbol symbol() const { return symbol_; }
    qreal symbolSize() const { return size_; }
    QColor colour() const { return colour_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LP::Symbol symbol_ = LP::Symbol::docText;
    qreal size_ = 14;
    QColor colour_;
    int topPadding_ = 0;
};

}  // namespace lorvane
