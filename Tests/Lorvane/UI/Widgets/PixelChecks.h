#pragma once

// Colour checks on grabs of the window's widgets.

#include <QColor>
#include <QImage>
#include <QRect>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

namespace lorvane::testing {

// The largest difference of one channel.
inline int distance(const QColor& a, const QColor& b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// A colour within 2 per channel of the expected one.
inline ::testing::AssertionResult near(const QColor& actual, const QColor& expected) {
    if (distance(actual, expected) <= 2) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.name().toStdString() << " is not " << expected.name().toStdString();
}

inline bool nearerTo(const QColor& colour, const QColor& expected, const QColor& other) {
    return distance(colour, expected) < distance(colour, other);
}

// `colour` at `opacity` over `below`.
inline QColor over(const QColor& colour, double opacity, const QColor& below) {
    const auto mix = [&](int top, int bottom) {
        return static_cast<int>(std::lround(top * opacity + bottom * (1 - opacity)));
    };
    return QColor(mix(colour.red(), below.red()), mix(colour.green(), below.green()), mix(colour.blue(), below.blue()));
}

// The pixel in `area` that differs most from `background`: the colour of the
// text or mark drawn there.
inline QColor strongestPixel(const QImage& image, const QRect& area, const QColor& background) {
    QColor strongest = background;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor candidate = image.pixelColor(x, y);
            if (distance(candidate, background) > distance(strongest, background)) strongest = candidate;
        }
    }
    return strongest;
}

}  // namespace lorvane::testing
