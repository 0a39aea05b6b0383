#pragma once

#include <QString>

namespace lorvane {

class Localizer;

// The settings screen in the program's 1000 × 660 window beside the sidebar,
// each tab in each language ("settings-<tab>-<ru|en>.png", and the general
// tab's end, "settings-general-end-<ru|en>.png"): the Telegram tab
// with three allowed chats, the updates tab with an update on offer and two
// skipped versions. The title bar, tab strip and chosen row are checked by
// their pixels in each. False when a check fails.
bool saveSettingsShots(Localizer& localizer, const QString& folder);

}  // namespace lorvane
