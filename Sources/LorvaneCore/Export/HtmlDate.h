#pragma once

#include "LorvaneCore/Language/InterfaceLanguage.h"
#include "Platform/Date.h"

#include <string>

namespace lorvane {

// The date line of the exported documents, in the local time zone:
// "March 1, 2025" in English, "1 марта 2025" (genitive month) in Russian.
std::string htmlDate(platform::Date date, InterfaceLanguage language);

}  // namespace lorvane
