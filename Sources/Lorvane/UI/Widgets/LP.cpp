/*
 * Builds the window's fonts from the design's sizes. Every font passes through sized(), which
 * scales design points by 0.75 to Qt points and maps the design weight to Qt's. The serif family
 * is picked once per process from the installed families.
 */
#include "Lorvane/UI/Widgets/LP.h"

#include <QFontDatabase>
#include <array>

namespace lorvane::LP {

namespace {

// Logical pixels per design point over Qt's 72 points per inch at 96 dpi.
constexpr double pointsPerDesignPoint = 72.0 / 96.0;

// Every Weight value has a case; the trailing return gives Normal only for a value outside the
// enum.
QFont::Weight qtWeight(Weight weight) {
    switch (weight) {
        case Weight::light: return QFont::Light;
        case Weight::regular: return QFont::Normal;
        case Weight::medium: return QFont::Medium;
        case Weight::semibold: return QFont::DemiBold;
        case Weight::bold: return QFont::Bold;
    }
    return QFont::Normal;
}

QFont sized(QFont font, double size, Weight weight) {
    // A 14-point design size becomes 10.5 Qt points, which is 14 px at 96 dpi.
    font.setPointSizeF(size * pointsPerDesignPoint);
    font.setWeight(qtWeight(weight));
    return font;
}

}  // namespace

QString serifFamilyAmong(const QStringList& installedFamilies) {
    static const std::array<QString, 3> preferred = {QStringLiteral("Literata"), QStringLiteral("Georgia"),
                                                     QStringLiteral("Times New Roman")};
    for (const QString& family : preferred) {
        if (installedFamilies.contains(family, Qt::CaseSensitive)) return family;
    }
    // The fallback is Georgia even when Georgia is not installed.
    return QStringLiteral("Georgia");
}

const QString& serifFamily() {
    // The static is initialised on the first call only, so fonts installed later are not seen.
    static const QString family = serifFamilyAmong(QFontDatabase::families());
    return family;
}

QFont font(double size, Weight weight, Design design) {
    QFont font(QString::fromLatin1(design == Design::monospaced ? monospacedFamily : systemFamily));
    if (design == Design::monospaced) font.setStyleHint(QFont::Monospace);
    return sized(font, size, weight);
}

QFont serifFont(double size, Weight weight) {
    QFont font(serifFamily());
    font.setStyleHint(QFont::Serif);
    return sized(font, size, weight);
}

}  // namespace lorvane::LP
