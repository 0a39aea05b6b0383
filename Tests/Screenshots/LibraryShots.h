#pragma once

#include <QString>

namespace lorvane {

class Localizer;

// The library screen in a window of the main window's detail size, in four
// states (welcome, rows at work and finished, two picked records, an update
// on offer) and both languages: saved as "library-<state>-<language>.png" in
// `folder`, with a few pixels checked in each. False when a check fails.
bool saveLibraryShots(Localizer& localizer, const QString& folder);

}  // namespace lorvane
