/*
 * Draws the application mark from geometry computed once per edge length, over a shadow it renders
 * itself. AppMarkGeometry::of turns the edge length into proportional rectangles, and the
 * constructor fixes the widget to the mark plus shadowReach on every side. On each paint, shadow()
 * returns an image cached per device pixel ratio, built by filling the rounded square into an
 * alpha mask, blurring it with three box passes each way and tinting it. The gradient square, its
 * translucent sheet and the three lines are then drawn on top, raised by shadowOffset.
 */
#include "Lorvane/UI/Onboarding/AppMark.h"

#include "Lorvane/UI/Widgets/LP.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <vector>

namespace lorvane {

namespace {

constexpr QColor gradientTop = LP::C::rgb(0xC98B3C);     // (201, 139, 60)
constexpr QColor gradientBottom = LP::C::rgb(0x9A5F1C);  // (154, 95, 28)
constexpr QColor lineColour = LP::C::rgb(0xA9691F);      // (169, 105, 31)
constexpr QColor shadowColour = gradientBottom;
constexpr qreal sheetOpacity = 0.94;

QPainterPath rounded(const QRectF& rect, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// One pass of a running box average of width 2r+1 over a row or a column of
// an 8-bit image, with nothing beyond its ends.
void boxPass(uchar* first, int count, int stride, int radius, std::vector<int>& scratch) {
    // The samples are copied first because the averages are written back in place. The sum starts
    // with the first radius samples; each step adds the one entering at i + radius and drops the
    // one leaving at i - radius - 1. Dividing always by the full window fades the ends toward
    // zero: with radius 2 the first output is (s0 + s1 + s2) / 5.
    scratch.assign(count, 0);
    for (int i = 0; i < count; ++i) scratch[i] = first[i * stride];
    const int window = 2 * radius + 1;
    int sum = 0;
    for (int i = 0; i < std::min(radius, count); ++i) sum += scratch[i];
    for (int i = 0; i < count; ++i) {
        if (i + radius < count) sum += scratch[i + radius];
        if (i - radius - 1 >= 0) sum -= scratch[i - radius - 1];
        first[i * stride] = static_cast<uchar>(sum / window);
    }
}

// Three box passes each way come close to a Gaussian whose standard deviation
// is half the blur radius (the radius a shadow is specified with).
void blur(QImage& alpha, qreal blurRadius) {
    const qreal sigma = blurRadius / 2;
    // Three passes of half-width r spread as far as a Gaussian of variance r(r + 1).
    const int radius = std::max(1, static_cast<int>(std::lround((std::sqrt(1 + 4 * sigma * sigma) - 1) / 2)));
    std::vector<int> scratch;
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < alpha.height(); ++y) boxPass(alpha.scanLine(y), alpha.width(), 1, radius, scratch);
        // Columns step by bytesPerLine, not width, because Qt pads scan lines.
        const int stride = static_cast<int>(alpha.bytesPerLine());
        for (int x = 0; x < alpha.width(); ++x) boxPass(alpha.bits() + x, alpha.height(), stride, radius, scratch);
    }
}

}  // namespace

AppMarkGeometry AppMarkGeometry::of(qreal size) {
    AppMarkGeometry geometry;
    geometry.size = size;
    geometry.cornerRadius = 0.23 * size;
    const QSizeF sheet(0.395 * size, 0.512 * size);
    geometry.sheet = QRectF(QPointF((size - sheet.width()) / 2, (size - sheet.height()) / 2), sheet);
    geometry.sheetRadius = 0.047 * size;
    // The 1.5 floor takes over for edges under about 65.
    const qreal thickness = std::max(0.023 * size, 1.5);
    const qreal lengths[] = {0.233 * size, 0.233 * size, 0.163 * size};
    // The longest line sets the column's left edge, so the long lines sit centred on the sheet and
    // the short one stays flush left. For size 100 the edge is 50 − 11.65 = 38.35.
    const qreal columnLeft =
        geometry.sheet.center().x() - *std::max_element(std::begin(lengths), std::end(lengths)) / 2;
    qreal top = geometry.sheet.top() + 0.105 * size;
    for (size_t i = 0; i < geometry.lines.size(); ++i) {
        geometry.lines[i] = QRectF(columnLeft, top, lengths[i], thickness);
        // Each line starts one thickness plus a 0.07·size gap below the last: for size 100 the
        // tops are 34.9, 44.2 and 53.5.
        top += thickness + 0.07 * size;
    }
    return geometry;
}

AppMark::AppMark(qreal size, QWidget* parent) : QWidget(parent), geometry_(AppMarkGeometry::of(size)) {
    setFixedSize(sizeHint());
}

QSize AppMark::sizeHint() const {
    // Rounding up keeps a fractional edge inside the widget.
    const int edge = static_cast<int>(std::ceil(geometry_.size));
    return {edge + 2 * shadowReach, edge + 2 * shadowReach};
}

QRectF AppMark::markRect() const {
    // The square is centred horizontally and raised shadowOffset above centre. For whole sizes
    // this leaves 6 pixels above it and bottomOverhang() below it.
    return {QPointF(shadowReach, shadowReach - shadowOffset), QSizeF(geometry_.size, geometry_.size)};
}

QImage AppMark::shadow(qreal devicePixelRatio) const {
    // The widget's size is fixed, so the ratio alone decides whether the cache still fits; a
    // screen with another ratio rebuilds it.
    if (!shadow_.isNull() && shadow_.devicePixelRatio() == devicePixelRatio) return shadow_;
    const QSize pixels = (QSizeF(size()) * devicePixelRatio).toSize();
    QImage alpha(pixels, QImage::Format_Alpha8);
    alpha.fill(0);
    {
        QPainter painter(&alpha);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(devicePixelRatio, devicePixelRatio);
        // The mask's square is centred, so it lies shadowOffset below the mark's square.
        const QRectF square(QPointF(shadowReach, shadowReach), QSizeF(geometry_.size, geometry_.size));
        painter.fillPath(rounded(square, geometry_.cornerRadius), Qt::black);
    }
    // The radius is scaled because blur() works in device pixels.
    blur(alpha, shadowBlur * devicePixelRatio);
    QImage tinted(pixels, QImage::Format_ARGB32_Premultiplied);
    tinted.fill(shadowColour);
    {
        QPainter painter(&tinted);
        // DestinationIn keeps the flat shadow colour only where the blurred mask has alpha, scaled
        // by that alpha.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.drawImage(0, 0, alpha);
    }
    // With the ratio set, drawImage in paintEvent maps the image back to the widget's logical
    // size.
    tinted.setDevicePixelRatio(devicePixelRatio);
    shadow_ = tinted;
    return shadow_;
}

void AppMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // save and restore keep the shadow's opacity off the mark.
    painter.save();
    painter.setOpacity(shadowOpacity);
    // The shadow's square lies shadowOffset below the mark's.
    painter.drawImage(QPointF(0, 0), shadow(devicePixelRatioF()));
    painter.restore();

    const QRectF mark = markRect();
    painter.translate(mark.topLeft());
    // The gradient runs diagonally across the square, from its top-left corner to its
    // bottom-right.
    QLinearGradient gradient(QPointF(0, 0), QPointF(geometry_.size, geometry_.size));
    gradient.setColorAt(0, gradientTop);
    gradient.setColorAt(1, gradientBottom);
    painter.fillPath(rounded(QRectF(0, 0, geometry_.size, geometry_.size), geometry_.cornerRadius), gradient);
    QColor sheet = Qt::white;
    sheet.setAlphaF(sheetOpacity);
    painter.fillPath(rounded(geometry_.sheet, geometry_.sheetRadius), sheet);
    for (const QRectF& line : geometry_.lines) painter.fillRect(line, lineColour);
}

}  // namespace lorvane
