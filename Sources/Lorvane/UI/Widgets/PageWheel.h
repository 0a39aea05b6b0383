#pragma once

class QApplication;

namespace lorvane::LP {

// Keeps a wheel turn over a menu or a spin box on a scrolling page from
// changing its value by accident: such a control takes the wheel only while it
// has keyboard focus (a wheel turn never gives it focus); otherwise the turn
// scrolls the page it sits on. A control on no scrolling page keeps its own
// handling. Installed on the application, so it covers controls made later.
void scrollPagesOverUnfocusedControls(QApplication& application);

}  // namespace lorvane::LP
