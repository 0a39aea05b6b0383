#pragma once

#include <QtGlobal>

class QVBoxLayout;
class QWidget;

namespace lorvane {

class LPPrimaryButton;
class LPText;

// The frame every first-run page shares: `column` at most `width` wide,
// centred in what is left between `inset` on the left and on the right, so a
// narrow window shrinks the column rather than clipping it. The page's height
// follows the column's at that width.
void frameColumn(QWidget* page, QWidget* column, int width, int inset);

// The parts of a centred page (welcome, closing) whose texts change with the language.
struct CentredPageParts {
    LPText* title;
    LPText* description;
    LPPrimaryButton* button;
};

// A centred column on `page`: the emblem (whose widget reaches `emblemOverhang`
// below what it shows), a serif title of `titleSize`, a description and a
// primary button with 6 more above it, `spacing` apart.
CentredPageParts buildCentredPage(QWidget* page, QWidget* emblem, int emblemOverhang, qreal titleSize, int spacing,
                                  int width, int inset);

}  // namespace lorvane
