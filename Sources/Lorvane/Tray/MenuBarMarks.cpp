/*
 * Renders the tray icon's marks from SVG files in a folder and caches them as tinted images at 1×
 * and 2×. glyph renders and caches each state at each scale. icon pairs the two scales, tinting
 * the reject mark red. working layers the fill glyph over the working glyph, clipped to a height
 * that rises from the bottom with the progress step, and caches one icon per step. fillStep and
 * fillHeight turn a progress fraction into that step and height.
 */
#include "Lorvane/Tray/MenuBarMarks.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>

// The resources of a static library are registered by hand, once.
static void registerMarkResources() {
    // A function-local static runs its initialiser once, even when called from several threads.
    static const bool registered = [] {
        Q_INIT_RESOURCE(MenuBarMarks);
        return true;
    }();
    (void)registered;
}

namespace lorvane {

namespace {

QString fileName(MarkState mark) {
    switch (mark) {
        case MarkState::idle:
        // Reject uses the idle glyph's file; icon() later tints it red.
        case MarkState::reject: return QStringLiteral("menubar-template");
        case MarkState::working: return QStringLiteral("menubar-working-template");
        case MarkState::fill: return QStringLiteral("menubar-fill-template");
        case MarkState::alert: return QStringLiteral("menubar-alert-template");
        case MarkState::drop: return QStringLiteral("menubar-drop-template");
    }
    return {};
}

// The opaque pixels of `image` painted in `colour`, keeping their coverage.
QImage painted(QImage image, const QColor& colour) {
    QPainter painter(&image);
    // SourceAtop keeps each pixel's alpha and replaces only its colour, so antialiased edges keep
    // their coverage.
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.fillRect(image.rect(), colour);
    return image;
}

// The two sizes let the icon pick the 1× or 2× pixmap.
QIcon iconOf(const QImage& small, const QImage& large) {
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(small));
    icon.addPixmap(QPixmap::fromImage(large));
    return icon;
}

}  // namespace

int fillStep(std::optional<double> fraction, int steps) {
    // A missing, NaN or non-positive fraction counts as 0 and anything above 1 as 1, then rounds
    // to the nearest step. For example, 0.37 with 10 steps gives 3.7, which rounds to 4.
    double value = fraction.value_or(0);
    if (std::isnan(value) || value <= 0) value = 0;
    if (value > 1) value = 1;
    return static_cast<int>(std::lround(value * steps));
}

double fillHeight(int step, int steps) {
    const double share = steps > 0 ? static_cast<double>(step) / steps : 0;
    // Height in 1× units, never below 6% of the range. With 10 steps, step 0 gives 1.98 + 0.81 =
    // 2.79, step 5 gives 8.73 and step 10 gives 15.48.
    return 1.98 + 13.5 * std::max(share, 0.06);
}

// steps_ is at least 1, so a step count of 0 cannot occur here.
MenuBarMarks::MenuBarMarks(QString folder, int steps) : folder_(std::move(folder)), steps_(std::max(steps, 1)) {}

QString MenuBarMarks::programFolder() {
    registerMarkResources();
    return QStringLiteral(":/lorvane/menubar");
}

QImage MenuBarMarks::glyph(MarkState mark, int scale) {
    // Reject shares idle's cache entry, since both render the same file.
    const auto key = std::pair(mark == MarkState::reject ? MarkState::idle : mark, scale);
    if (const auto found = glyphs_.find(key); found != glyphs_.end()) return found->second;
    QImage image;
    QSvgRenderer renderer(folder_ + QLatin1Char('/') + fileName(mark) + QStringLiteral(".svg"));
    if (renderer.isValid()) {
        image = QImage(side * scale, side * scale, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(image.rect()));
        painter.end();
        image = painted(image, grey);
    }
    // A failed render is cached as a null image, so a missing file is not read again.
    glyphs_.emplace(key, image);
    return image;
}

std::optional<QIcon> MenuBarMarks::icon(MarkState mark) {
    // A plain working mark is the working icon at step 0.
    if (mark == MarkState::working) return working(0);
    const QImage small = glyph(mark, 1);
    if (small.isNull()) return std::nullopt;
    const QImage large = glyph(mark, 2);
    if (mark == MarkState::reject) return iconOf(painted(small, red), painted(large, red));
    return iconOf(small, large);
}

QImage MenuBarMarks::composeWorking(int step, int scale) {
    QImage image = glyph(MarkState::working, scale);
    const QImage fill = glyph(MarkState::fill, scale);
    QPainter painter(&image);
    const double height = fillHeight(step, steps_) * scale;
    // The clip covers a band of `height` pixels at the bottom of the image, so the fill glyph
    // shows only there. At step 5 of 10 and scale 2, that band is 17.46 pixels tall.
    painter.setClipRect(QRectF(0, side * scale - height, side * scale, height));
    painter.drawImage(0, 0, fill);
    return image;
}

std::optional<QIcon> MenuBarMarks::working(int step) {
    if (const auto found = workingByStep_.find(step); found != workingByStep_.end()) return found->second;
    if (glyph(MarkState::working, 1).isNull()) return std::nullopt;
    // Without a fill glyph the plain working icon is returned; it is neither cached nor counted in
    // composed_.
    if (glyph(MarkState::fill, 1).isNull()) return iconOf(glyph(MarkState::working, 1), glyph(MarkState::working, 2));
    ++composed_;
    const QIcon icon = iconOf(composeWorking(step, 1), composeWorking(step, 2));
    workingByStep_.emplace(step, icon);
    return icon;
}

}  // namespace lorvane
