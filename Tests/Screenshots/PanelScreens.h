#pragma once

#include <QString>

namespace lorvane {

class Localizer;

// The menu-bar panel in its own top-level window under a made-up tray
// anchor, in five states and both languages: saved as "panel-<state>-<ru|en>.png"
// in `folder`, with sampled checks of its width, paper, hairlines and bar
// fill (and, with `screen`, of its paper on the whole screen's picture).
// Answers whether every picture was saved and every check held.
bool shootMenuPanel(Localizer& localizer, const QString& folder, bool screen);

}  // namespace lorvane
