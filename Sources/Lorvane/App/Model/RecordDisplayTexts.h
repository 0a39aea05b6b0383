#pragma once

#include "LorvaneCore/Language/InterfaceLanguage.h"
#include "LorvaneCore/Library/RecordOrigin.h"
#include "Platform/Date.h"

#include <optional>
#include <string>

namespace lorvane {

struct TranscriptRecord;

// The texts the library shows for a record instead of the raw record. Pure
// functions of the record, the interface language and, for the date, the
// current time; nothing here touches the toolkit.

// A short title: the structured summary's title cut to six words, else the
// first sentence of the summary's overview cut the same way, else the source
// file name.
std::string displayTitle(const TranscriptRecord& record);

// What follows the first sentence of the summary's overview, trimmed; none
// when there is no overview, no sentence terminator or nothing after it.
std::optional<std::string> displaySnippet(const TranscriptRecord& record);

// "Сегодня, 09:05" / "Today, 09:05", "Вчера, 23:59" / "Yesterday, 23:59", the
// day and month within the current year, else day, month and year: by the
// local calendar and time zone, with the locale's own month names.
std::string dateText(const TranscriptRecord& record, InterfaceLanguage language, platform::Date now);

// "Файл" / "File", "Telegram", "Ссылка" / "Link".
std::string originTitle(RecordOrigin origin, InterfaceLanguage language);

}  // namespace lorvane
