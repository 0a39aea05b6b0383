#pragma once

#include <QString>

namespace lorvane {

class Localizer;

// The main window's content in the program's 1000 × 660 window with the
// sidebar beside the library: an empty library ("root-empty-<ru|en>.png") and
// two recordings at work ("root-working-<ru|en>.png"), saved in `folder` with
// the sidebar's pixels checked in each. False when a check fails.
bool saveRootShots(Localizer& localizer, const QString& folder);

}  // namespace lorvane
