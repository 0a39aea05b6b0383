#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace lorvane {

// Where a library record's recording came from.
enum class RecordOrigin { local, telegram, link };

inline constexpr std::array<RecordOrigin, 3> allRecordOrigins = {RecordOrigin::local, RecordOrigin::telegram,
                                                                 RecordOrigin::link};

// The stored value: "local", "telegram", "link".
const char* rawValue(RecordOrigin origin);
// None for any other text.
std::optional<RecordOrigin> recordOriginFromRawValue(std::string_view raw);
// The Russian label of the library's log line ("С компьютера", "Из Telegram", "По ссылке").
const char* title(RecordOrigin origin);

}  // namespace lorvane
