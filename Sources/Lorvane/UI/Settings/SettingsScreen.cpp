#include "Lorvane/UI/Settings/SettingsScreen.h"

namespace lorvane {

SettingsScreen::SettingsScreen(AppModel& model) : model_(model) { setObjectName(QStringLiteral("SettingsScreen")); }

}  // namespace lorvane
