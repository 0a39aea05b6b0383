#pragma once

#include "LorvaneCore/Language/InterfaceLanguage.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace lorvane {

// Reading timecode: "m:ss" below an hour, "h:mm:ss" from an hour, on the nearest
// whole second (halves away from zero); negative, infinite or NaN read as 0.
std::string formatTimecode(double seconds);

// Subtitle timecode "hh:mm:ss<separator>mmm" (hours not limited to two digits).
std::string formatSubtitleTimecode(double seconds, std::string_view separator);

// A byte count for display in megabytes or gigabytes (decimal units), in the
// interface language's units and decimal sign, whatever the locale: "21 МБ",
// "2,5 ГБ" in Russian, "21 MB", "2.5 GB" in English.
std::string formattedByteCount(uint64_t bytes, InterfaceLanguage language);

}  // namespace lorvane
