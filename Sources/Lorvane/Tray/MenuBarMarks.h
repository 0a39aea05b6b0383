#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>
#include <map>
#include <optional>

namespace lorvane {

// What the tray icon shows: nothing going on, a file in work (with a fill that
// rises with its progress), something that wants the user, and the two looks
// of a drag over it. `fill` is never shown alone: it is the working glyph's
// progress layer.
enum class MarkState { idle, working, fill, alert, drop, reject };

// The fill's step for a fraction out of `steps`: none, not a number or at most
// 0 give 0, above 1 gives `steps`; rounded to the nearest step, halves up.
int fillStep(std::optional<double> fraction, int steps);

// How much of the 18-point glyph the fill covers, from its bottom, at a step:
// 1.98 + 13.5 × max(step / steps, 0.06) points (2.79 at step 0, 15.48 full).
double fillHeight(int step, int steps);

// The five glyphs of the tray icon, drawn from SVG files ("menubar-template",
// "menubar-working-template", "menubar-fill-template", "menubar-alert-template",
// "menubar-drop-template") at 18 and 36 pixels, in one mid grey that reads on
// light and dark panels alike, and the two made from them: the idle glyph in
// red for a refused drag, and the working glyph with its fill clipped to a
// step. Working images are composed once per step. Used on the GUI thread.
class MenuBarMarks {
public:
    static constexpr int side = 18;
    static constexpr QColor grey{0x8E, 0x8E, 0x8E};
    static constexpr QColor red{255, 59, 48};

    // Glyphs from `folder` ("<name>.svg"); the fill moves in `steps` steps.
    MenuBarMarks(QString folder, int steps);
    // The program's own glyphs, among its resources.
    static QString programFolder();

    int steps() const { return steps_; }
    // The mark's icon; none when its glyph is missing (for reject: the idle glyph).
    std::optional<QIcon> icon(MarkState mark);
    // The working glyph with the fill of `step`; the working glyph alone when
    // the fill's glyph is missing, none when the working one is.
    std::optional<QIcon> working(int step);
    // How many working images were composed so far.
    int composedCount() const { return composed_; }

private:
    // The glyph at `scale` (1 or 2); a null image when its file is missing or unreadable.
    QImage glyph(MarkState mark, int scale);
    QImage composeWorking(int step, int scale);

    QString folder_;
    int steps_;
    std::map<std::pair<MarkState, int>, QImage> glyphs_;
    std::map<int, QIcon> workingByStep_;
    int composed_ = 0;
};

}  // namespace lorvane
