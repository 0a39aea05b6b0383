#pragma once

#include <QColor>
#include <QPoint>
#include <QString>
#include <optional>

class QImage;
class QWidget;

// The screenshot harness's tools: a widget's own grab, the whole screen of
// the X server the program runs on (ImageMagick's import), and one pixel of a
// saved picture (ImageMagick's convert). Each reports its failure on standard
// error and answers false or nothing.
namespace lorvane::screenshots {

bool saveGrab(QWidget& widget, const QString& path);

bool saveRootWindow(const QString& path);

std::optional<QColor> pixelOf(const QString& path, QPoint point);

// Whether the colours are within 2 of each other in every channel.
bool near(const QColor& found, const QColor& expected);

// Whether the image's pixel at `point` is near `expected`; says which pixel of
// `shot` is not on standard error.
bool checkPixel(const QImage& image, QPoint point, const QColor& expected, const QString& shot);

}  // namespace lorvane::screenshots
