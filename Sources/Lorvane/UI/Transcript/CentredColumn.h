#pragma once

#include <QWidget>

namespace lorvane {

// A column of at most `width` pixels centred in the whole width it is given,
// with room above and below. It is as tall as its content needs at that
// width, so a scroll area sized by height-for-width scrolls exactly over it.
class CentredColumn : public QWidget {
    Q_OBJECT

public:
    CentredColumn(QWidget* content, int width, int top, int bottom, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }
    // min(width, the width it is given).
    int columnWidth(int available) const;

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int contentHeight(int width) const;
    void place();

    QWidget* content_;
    int width_;
    int top_;
    int bottom_;
};

}  // namespace lorvane
