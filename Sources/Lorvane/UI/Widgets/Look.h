#pragma once

class QApplication;

namespace lorvane::LP {

// Gives the application the window's look: the Fusion style with a fixed light
// palette made from the tokens (it never follows a dark desktop theme), Inter
// as the application font, and the open fonts that stand in for the serif
// families the reading panes ask for; menus and spin boxes on a scrolling page
// leave the wheel to the page unless focused (PageWheel.h). Called once, right after the
// application is made.
void applyLook(QApplication& application);

}  // namespace lorvane::LP
