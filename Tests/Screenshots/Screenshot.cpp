/*
 * Saves pictures and reads pixels for the screenshot checks. Grabs go through QWidget::grab.
 * Whole-screen pictures and single pixels go through ImageMagick programs started by run, each
 * with a 30-second limit.
 */
#include "Screenshot.h"

#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace lorvane::screenshots {

namespace {

constexpr int toolMilliseconds = 30000;

// Runs `program` with `arguments`; its standard output, or nothing when it
// could not run or failed.
std::optional<QByteArray> run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    // Fails on a timeout, a crash or a nonzero exit code, printing Qt's error string and the
    // program's standard error; the output is returned only after a clean exit.
    if (!process.waitForFinished(toolMilliseconds) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s%s\n", qPrintable(program), qPrintable(process.errorString()),
                     process.readAllStandardError().constData());
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

}  // namespace

bool saveGrab(QWidget& widget, const QString& path) {
    if (widget.grab().save(path, "PNG")) return true;
    std::fprintf(stderr, "could not save %s\n", qPrintable(path));
    return false;
}

bool saveRootWindow(const QString& path) {
    return run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path}).has_value();
}

std::optional<QColor> pixelOf(const QString& path, QPoint point) {
    const auto output =
        run(QStringLiteral("convert"),
            {path, QStringLiteral("-format"), QStringLiteral("%[pixel:p{%1,%2}]").arg(point.x()).arg(point.y()),
             QStringLiteral("info:")});
    if (!output) return std::nullopt;
    // "srgb(176,116,42)", or a colour name such as "white" for exact named colours.
    static const QRegularExpression components(QStringLiteral(R"(\((\d+),(\d+),(\d+))"));
    const QString text = QString::fromUtf8(*output).trimmed();
    const QRegularExpressionMatch match = components.match(text);
    if (match.hasMatch())
        return QColor(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    // Text matching neither form is reported and yields nothing.
    const QColor named = QColor::fromString(text);
    if (named.isValid()) return named;
    std::fprintf(stderr, "unreadable pixel %s\n", qPrintable(text));
    return std::nullopt;
}

bool near(const QColor& found, const QColor& expected) {
    // Each channel must be within 2: (10,10,10) is near (12,8,10) but not near (13,10,10). Alpha
    // is not compared.
    return std::abs(found.red() - expected.red()) <= 2 && std::abs(found.green() - expected.green()) <= 2 &&
           std::abs(found.blue() - expected.blue()) <= 2;
}

bool checkPixel(const QImage& image, QPoint point, const QColor& expected, const QString& shot) {
    const QColor found = image.pixelColor(point);
    if (near(found, expected)) return true;
    std::fprintf(stderr, "%s: pixel (%d, %d) is %s, not %s\n", qPrintable(shot), point.x(), point.y(),
                 qPrintable(found.name()), qPrintable(expected.name()));
    return false;
}

}  // namespace lorvane::screenshots
