/*
 * Turns the unwanted blocks into a note for the prompt, and stores the bit set as its bare JSON
 * integer.
 */
#include "LorvaneCore/Summary/SummaryBlocks.h"

#include "Platform/JSON/DecodingError.h"

#include <nlohmann/json.hpp>

namespace lorvane {

std::string SummaryBlocks::exclusionPrompt() const {
    std::string phrases;
    const auto add = [&](const char* phrase) {
        if (!phrases.empty()) phrases += "; ";
        phrases += phrase;
    };
    // Phrases always come in this order. For example, rawValue 5 (tags and quotes) asks only for
    // no callouts and no checklist.
    if (!contains(tags)) add("не возвращай \"tags\"");
    if (!contains(callouts)) add("не вставляй врезки (\"callout\")");
    if (!contains(quotes)) add("не вставляй цитаты (\"quote\")");
    if (!contains(checklist)) add("не возвращай \"checklist\"");
    if (phrases.empty()) return "";
    return "\n\nВ этот раз: " + phrases + ".";
}

nlohmann::json SummaryBlocks::toJSON() const { return rawValue; }

SummaryBlocks SummaryBlocks::fromJSON(const nlohmann::json& json) {
    // Any JSON integer within the int64 range is accepted; larger unsigned values and
    // non-integers, including 3.0, throw.
    if (json.is_number_integer() && !(json.is_number_unsigned() && json.get<uint64_t>() > uint64_t(INT64_MAX)))
        return {json.get<int64_t>()};
    throw platform::DecodingError("", "expected an integer");
}

}  // namespace lorvane
