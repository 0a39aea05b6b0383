#pragma once

#include <QString>

namespace lorvane {

class Localizer;

// The main window's content in the program's 1000 × 660 window with the
// sidebar beside the library: an empty library ("root-empty-<ru|en>.png"), the
// drop overlay over it ("root-drop-..."), the export banner while an export
// runs and once it has saved ("root-exporting-...", "root-saved-...") and two
// recordings at work ("root-working-..."), saved in `folder` with the
// sidebar's, the overlay's and the banner's pixels checked. False when a check
// fails.
bool saveRootShots(Localizer& localizer, const QString& folder);

}  // namespace lorvane
