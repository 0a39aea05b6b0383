#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>

// The look every screen of the window shares: the palette of named colours,
// the serif family of the reading panes, and the fonts at the sizes the views
// give. Sizes are the design's points, one point per logical pixel.
namespace lorvane::LP {

// The palette: opaque sRGB colours with one value each, whatever the desktop's
// theme. Views name a colour by its role.
namespace C {

constexpr QColor rgb(unsigned hex) {
    return QColor(static_cast<int>((hex >> 16) & 0xFF), static_cast<int>((hex >> 8) & 0xFF),
                  static_cast<int>(hex & 0xFF));
}

inline constexpr QColor accent = rgb(0xB0742A);
inline constexpr QColor accentDeep = rgb(0x9A6322);
inline constexpr QColor accentSoft = rgb(0xFDF8F1);
inline constexpr QColor accentEdge = rgb(0xE8D9BF);
inline constexpr QColor ink = rgb(0x1C1B19);
inline constexpr QColor inkProse = rgb(0x26241F);
inline constexpr QColor inkBody = rgb(0x3A3833);
inline constexpr QColor inkSecond = rgb(0x55524C);
inline constexpr QColor inkThird = rgb(0x6B6862);
inline constexpr QColor inkFourth = rgb(0x97928A);
inline constexpr QColor inkGhost = rgb(0xB5AFA4);
inline constexpr QColor paper = rgb(0xFFFFFF);
inline constexpr QColor paperWarm = rgb(0xFBFAF8);
inline constexpr QColor sidebar = rgb(0xF1EEE9);
inline constexpr QColor sidebarPick = rgb(0xDFDAD1);
inline constexpr QColor rowWorking = rgb(0xFDFBF7);
inline constexpr QColor rowPicked = rgb(0xF6F1E8);
inline constexpr QColor field = rgb(0xEFECE6);
inline constexpr QColor track = rgb(0xE9E4DB);
inline constexpr QColor edgeStrong = rgb(0xE3DFD8);
inline constexpr QColor edgeToolbar = rgb(0xE9E5DE);
inline constexpr QColor edgeRow = rgb(0xF0EDE7);
inline constexpr QColor edgeControl = rgb(0xDFDBD3);
inline constexpr QColor edgeField = rgb(0xE1DCD4);
inline constexpr QColor edgeDashed = rgb(0xCFC9BE);
inline constexpr QColor warn = rgb(0xC08A2C);
inline constexpr QColor error = rgb(0xC2554A);
inline constexpr QColor okInk = rgb(0x2F7A4C);
inline constexpr QColor okFill = rgb(0xEEF7F0);
inline constexpr QColor okEdge = rgb(0xC9E3D0);
inline constexpr QColor connectedBg = rgb(0xF2F8F3);
inline constexpr QColor connectedEdge = rgb(0xCDE4D3);
inline constexpr QColor connectedDot = rgb(0x35875A);
// The same value as rowPicked, kept apart: banners and selected rows may part.
inline constexpr QColor bannerFill = rgb(0xF6F1E8);
inline constexpr QColor bannerEdge = rgb(0xE4D9C4);
inline constexpr QColor segmentWell = rgb(0xEAE6DF);
inline constexpr QColor glyph = rgb(0x7E7970);
inline constexpr QColor glyphPick = rgb(0x56534D);
inline constexpr QColor glyphMuted = rgb(0xA9A398);

}  // namespace C

// The serif family among the installed ones: the first of "Literata",
// "Georgia" and "Times New Roman" present (exact, case-sensitive), else
// "Georgia".
QString serifFamilyAmong(const QStringList& installedFamilies);

// The serif family of this process, chosen once from the installed families
// on first use and kept until the process ends.
const QString& serifFamily();

enum class Weight { light, regular, medium, semibold, bold };
enum class Design { standard, monospaced };

// The interface's sans family (the application font) and its monospaced design.
inline constexpr char systemFamily[] = "Inter";
inline constexpr char monospacedFamily[] = "DejaVu Sans Mono";

// The interface font at `size` design points: Qt point size size × 72/96, so
// one design point is one logical pixel on a 96-dpi screen.
QFont font(double size, Weight weight = Weight::regular, Design design = Design::standard);

// The serif font at `size` design points, of the family serifFamily().
QFont serifFont(double size, Weight weight = Weight::regular);

}  // namespace lorvane::LP
