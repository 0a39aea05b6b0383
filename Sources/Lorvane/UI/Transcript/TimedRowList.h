#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace lorvane {

class LPText;

// The rows of a reading pane: each a short gutter text (a timecode, or
// nothing) beside a wrapped text, in one centred column under an optional
// header. A gutter text wider than its box runs on beyond it (into the gap
// when it is leading-aligned, into the margin when trailing-aligned) rather
// than being cut. Rows are made only as they come near the visible area of the scroll
// area that holds the list: a row not yet shown has an estimated height until
// it is measured, so a list of thousands of rows opens at once.
class TimedRowList : public QWidget {
    Q_OBJECT

public:
    struct Style {
        int columnWidth = 700;
        int margin = 32;  // above and below the column
        int headerGap = 11;
        int rowSpacing = 11;
        int gutterWidth = 52;
        int gutterGap = 18;
        Qt::Alignment gutterAlignment = Qt::AlignLeft;
        QFont gutterFont;
        QColor gutterColour;
        QFont textFont;
        QColor textColour;
        qreal lineSpacing = 0;
    };

    struct Row {
        QString gutter;
        QString text;
    };

    TimedRowList(Style style, std::vector<Row> rows, QWidget* header = nullptr, QWidget* parent = nullptr);
    ~TimedRowList() override;

    // Lays the list out for a viewport of this size scrolled to `top`: the
    // list takes the viewport's width and its own content's height, and the
    // rows near the visible area are made and measured.
    void showArea(QSize viewport, int top);
    // The centre of row `index` in list coordinates, after measuring every row
    // up to it; none when there is no such row.
    std::optional<int> rowCentre(size_t index);

    size_t rowCount() const { return rows_.size(); }
    // The texts of one row that is made.
    struct RowViews {
        LPText* gutter = nullptr;
        LPText* text = nullptr;
    };
    // The rows made now, by index.
    const std::map<size_t, RowViews>& madeRows() const { return made_; }
    int columnLeft() const;
    int columnWidthNow() const;

    QSize sizeHint() const override;

private:
    int textWidth() const;
    int headerHeight() const;
    int rowsTop() const;
    int estimatedHeight(size_t index) const;
    int measuredHeight(size_t index) const;
    void measure(size_t index);
    void updateTops();
    size_t firstRowBelow(int y) const;
    RowViews makeRow(size_t index);
    void placeRow(size_t index, const RowViews& row);
    int contentHeight() const;

    Style style_;
    std::vector<Row> rows_;
    QWidget* header_;
    std::vector<int> heights_;  // -1: not measured at this width
    std::vector<int> tops_;     // of each row, from the first row's top
    bool topsDirty_ = true;
    int width_ = 0;
    int averageCharacterWidth_ = 7;
    int lineHeight_ = 16;
    int gutterLineHeight_ = 14;
    int gutterDrop_ = 0;  // the gutter's top below the text's, so their baselines meet
    std::map<size_t, RowViews> made_;
    std::vector<RowViews> spare_;
    std::unique_ptr<LPText> measurer_;
};

}  // namespace lorvane
