/*
 * Turns SVG resources into tinted pixmaps. symbol() looks in a cache keyed by symbol, size, colour
 * and device pixel ratio. On a miss, drawn() renders the SVG into a square image at device
 * resolution, and tinted() recolours it by reading each pixel's darkness as coverage. drawSymbol
 * centres the result in a box on a painter. The resources are registered once, before the first
 * render.
 */
#include "Lorvane/UI/Widgets/LPSymbols.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>

// The resources of a static library are registered by hand, once.
static void registerSymbolResources() {
    static const bool registered = [] {
        // Q_INIT_RESOURCE must be used outside any namespace, which is why this helper stands
        // before the namespace.
        Q_INIT_RESOURCE(LPSymbols);
        return true;
    }();
    (void)registered;
}

namespace lorvane::LP {

namespace {

// Turns a drawing of black (and white) on clear into `colour`: a pixel's
// coverage is its opacity times its darkness.
QImage tinted(const QImage& drawing, const QColor& colour) {
    // Each output pixel is premultiplied, so its colour channels are scaled by the same coverage
    // as its alpha.
    QImage result(drawing.size(), QImage::Format_ARGB32_Premultiplied);
    const double alpha = colour.alphaF();
    for (int y = 0; y < drawing.height(); ++y) {
        const QRgb* source = reinterpret_cast<const QRgb*>(drawing.constScanLine(y));
        QRgb* target = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < drawing.width(); ++x) {
            const QRgb pixel = source[x];
            const int opacity = qAlpha(pixel);
            // Premultiplied: the darkness is what the colour leaves of the opacity.
            const int darkness = opacity - std::min(opacity, qGray(pixel));
            // With an opaque colour and darkness 255, coverage is 1 and the pixel is the colour
            // itself. A colour with alpha 0.5 halves every channel.
            const double coverage = alpha * darkness / 255.0;
            target[x] = qRgba(static_cast<int>(std::lround(colour.red() * coverage)),
                              static_cast<int>(std::lround(colour.green() * coverage)),
                              static_cast<int>(std::lround(colour.blue() * coverage)),
                              static_cast<int>(std::lround(255 * coverage)));
        }
    }
    return result;
}

QPixmap drawn(Symbol symbol, qreal size, const QColor& colour, qreal devicePixelRatio) {
    // Rounded up and at least 1. Example: a 13-px symbol at ratio 1.5 is drawn 20 px square, since
    // 19.5 rounds up.
    const int side = std::max(1, static_cast<int>(std::ceil(size * devicePixelRatio)));
    QImage drawing(side, side, QImage::Format_ARGB32_Premultiplied);
    drawing.fill(Qt::transparent);
    registerSymbolResources();
    QSvgRenderer renderer(QStringLiteral(":/lorvane/symbols/%1.svg").arg(symbolName(symbol)));
    // An SVG that is missing or cannot be read skips drawing, leaving the transparent fill, which
    // tints to a clear pixmap.
    if (renderer.isValid()) {
        QPainter painter(&drawing);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, side, side));
    }
    QPixmap pixmap = QPixmap::fromImage(tinted(drawing, colour));
    // The ratio makes the pixmap paint at about `size` logical pixels.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

}  // namespace

QString symbolName(Symbol symbol) {
    switch (symbol) {
        case Symbol::magnifyingGlass: return QStringLiteral("magnifyingglass");
        case Symbol::xmarkCircleFill: return QStringLiteral("xmark.circle.fill");
        case Symbol::xmarkCircle: return QStringLiteral("xmark.circle");
        case Symbol::xmark: return QStringLiteral("xmark");
        case Symbol::docText: return QStringLiteral("doc.text");
        case Symbol::clock: return QStringLiteral("clock");
        case Symbol::film: return QStringLiteral("film");
        case Symbol::paperplaneFill: return QStringLiteral("paperplane.fill");
        case Symbol::link: return QStringLiteral("link");
        case Symbol::checkmark: return QStringLiteral("checkmark");
        case Symbol::checkmarkCircleFill: return QStringLiteral("checkmark.circle.fill");
        case Symbol::arrowUp: return QStringLiteral("arrow.up");
        case Symbol::arrowDown: return QStringLiteral("arrow.down");
        case Symbol::arrowDownDoc: return QStringLiteral("arrow.down.doc");
        case Symbol::chevronLeft: return QStringLiteral("chevron.left");
        case Symbol::folder: return QStringLiteral("folder");
        case Symbol::gearshape: return QStringLiteral("gearshape");
        case Symbol::square: return QStringLiteral("square");
    }
    // Reached only for a value outside the listed enumerators.
    return {};
}

QPixmap symbol(Symbol symbol, qreal size, const QColor& colour, qreal devicePixelRatio) {
    // Each pixmap drawn is kept for the program's life, one entry per distinct key.
    static QHash<QString, QPixmap> cache;
    // The colour enters the key as hex ARGB, so two colours that differ only in alpha get separate
    // entries.
    const QString key = QStringLiteral("%1|%2|%3|%4")
                            .arg(static_cast<int>(symbol))
                            .arg(size)
                            .arg(colour.rgba(), 0, 16)
                            .arg(devicePixelRatio);
    const auto found = cache.constFind(key);
    if (found != cache.constEnd()) return *found;
    QPixmap pixmap = drawn(symbol, size, colour, devicePixelRatio);
    cache.insert(key, pixmap);
    return pixmap;
}

void drawSymbol(QPainter& painter, Symbol which, const QRectF& box, const QColor& colour) {
    const qreal side = std::min(box.width(), box.height());
    // The painter's device ratio sets the pixel density, so the same box on a 2x screen fetches a
    // pixmap with twice the pixels per side.
    const QPixmap pixmap = symbol(which, side, colour, painter.device()->devicePixelRatioF());
    painter.drawPixmap(QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side), pixmap,
                       QRectF(pixmap.rect()));
}

}  // namespace lorvane::LP
