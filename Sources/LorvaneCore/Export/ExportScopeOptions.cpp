#include "LorvaneCore/Export/ExportScope.h"
#include "LorvaneCore/Settings/Settings.h"

namespace lorvane {

// Kept apart from ExportScope.cpp so that the scope itself does not depend on
// the settings.
ExportOptions ExportScope::options() const { return options(Settings::shared().interfaceLanguage()); }

}  // namespace lorvane
