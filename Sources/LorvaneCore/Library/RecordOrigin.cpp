/*
 * Maps RecordOrigin to its stored value and its Russian label, and back. recordOriginFromRawValue
 * compares the text exactly against each stored value, so it reverses rawValue.
 */
#include "LorvaneCore/Library/RecordOrigin.h"

namespace lorvane {

const char* rawValue(RecordOrigin origin) {
    switch (origin) {
        case RecordOrigin::local: return "local";
        case RecordOrigin::telegram: return "telegram";
        case RecordOrigin::link: return "link";
    }
    // Reached only for a value outside the enumerators, which falls back to local just as title
    // does.
    return "local";
}

std::optional<RecordOrigin> recordOriginFromRawValue(std::string_view raw) {
    for (const RecordOrigin origin : allRecordOrigins)
        if (raw == rawValue(origin)) return origin;
    return std::nullopt;
}

const char* title(RecordOrigin origin) {
    switch (origin) {
        case RecordOrigin::local: return "С компьютера";
        case RecordOrigin::telegram: return "Из Telegram";
        case RecordOrigin::link: return "По ссылке";
    }
    return "С компьютера";
}

}  // namespace lorvane
