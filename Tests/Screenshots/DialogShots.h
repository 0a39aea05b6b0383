#pragma once

#include <QString>

namespace lorvane {

class Localizer;

// Qt's own dialogs as the program shows them, in both languages: the save
// dialog ("save-dialog-<ru|en>.png"), the question before a file is replaced
// ("overwrite-<ru|en>.png") and the alert before quitting with work in the
// queue ("quit-alert-<ru|en>.png"), and the About panel ("about-<ru|en>.png"),
// saved in `folder`. The Russian save dialog
// is checked to name its field in Russian. False when a check fails.
bool saveDialogShots(Localizer& localizer, const QString& folder);

}  // namespace lorvane
