/*
 * Formats the export date line by interface language; any language other than English gets the
 * Russian form.
 */
#include "LorvaneCore/Export/HtmlDate.h"

#include "LorvaneCore/Shared/LocalDateText.h"

namespace lorvane {

std::string htmlDate(platform::Date date, InterfaceLanguage language) {
    if (language == InterfaceLanguage::english) return formatLocalDateFromSkeleton(date, "en_US", "dMMMMyyyy");
    return formatLocalDate(date, "ru_RU", "d MMMM yyyy");
}

}  // namespace lorvane
