#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QWidget>
#include <array>

namespace lorvane {

// Where the parts of the application mark lie for an edge length, in the
// mark's own coordinates (its square at the origin).
struct AppMarkGeometry {
    qreal size = 0;
    qreal cornerRadius = 0;
    QRectF sheet;
    qreal sheetRadius = 0;
    // Top to bottom, left-aligned, as a column centred on the sheet.
    std::array<QRectF, 3> lines;

    static AppMarkGeometry of(qreal size);
};

// The application mark: a rounded square in the brand's gradient holding a
// sheet of paper with three lines of text, over a soft shadow. The shadow is
// painted by the widget itself, so the widget reaches past the mark by
// shadowReach on the sides, less above and more below (the shadow falls
// shadowOffset down); markRect() is where the square lies.
class AppMark : public QWidget {
    Q_OBJECT

public:
    static constexpr int shadowReach = 12;
    static constexpr int shadowOffset = 6;
    static constexpr qreal shadowBlur = 9;
    static constexpr qreal shadowOpacity = 0.3;

    explicit AppMark(qreal size, QWidget* parent = nullptr);

    const AppMarkGeometry& geometryOfMark() const { return geometry_; }
    QRectF markRect() const;
    // How far the widget reaches below the mark's square.
    static constexpr int bottomOverhang() { return shadowReach + shadowOffset; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage shadow(qreal devicePixelRatio) const;

    AppMarkGeometry geometry_;
    mutable QImage shadow_;
};

}  // namespace lorvane
