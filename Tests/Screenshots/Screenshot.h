#pragma once

#include <QColor>
#include <QPoint>
#include <QString>
#include <optional>

class QWidget;

// The screenshot harness's tools: a widget's own grab, the whole screen of
// the X server the program runs on (ImageMagick's import), and one pixel of a
// saved picture (ImageMagick's convert). Each reports its failure on standard
// error and answers false or nothing.
namespace lorvane::screenshots {

bool saveGrab(QWidget& widget, const QString& path);

bool saveRootWindow(const QString& path);

std::optional<QColor> pixelOf(const QString& path, QPoint point);

}  // namespace lorvane::screenshots
