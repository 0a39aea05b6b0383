#pragma once

class QWidget;

namespace lorvane {

// The frame every first-run page shares: `column` at most `width` wide,
// centred in what is left between `inset` on the left and on the right, so a
// narrow window shrinks the column rather than clipping it. The page's height
// follows the column's at that width.
void frameColumn(QWidget* page, QWidget* column, int width, int inset);

// The column width and side inset of the model and Telegram steps.
inline constexpr int stepColumnWidth = 564;
inline constexpr int stepSideInset = 78;

}  // namespace lorvane
