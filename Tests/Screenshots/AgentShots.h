#pragma once

#include <QString>

namespace lorvane {

class Localizer;

// The tray agent's windows with no tray host, in both languages: the drop pad
// the "droppad" probe opens ("droppad-<ru|en>.png") and the service menu of a
// ready engine popped up on the screen ("service-menu-<ru|en>.png"), saved in
// `folder`. The pad's width, fill and dashed outline are checked. False when a
// check fails.
bool saveAgentShots(Localizer& localizer, const QString& folder);

}  // namespace lorvane
