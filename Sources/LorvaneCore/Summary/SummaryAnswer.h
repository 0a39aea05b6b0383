#pragma once

#include "LorvaneCore/Summary/SummaryTemplate.h"
#include "LorvaneCore/Transcript/StructuredSummary.h"

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// A quote as the model gave it, before it is looked for in the transcript.
struct RawQuote {
    int64_t paragraph = 0;  // 0 when the model named none or an unreadable one
    std::string text;       // trimmed, never empty
    friend bool operator==(const RawQuote&, const RawQuote&) = default;
};

// The reading of the model's answer to a summary request: the one JSON object
// is cut out of the text and read leniently, member by member. A member of the
// wrong type counts as missing and a bad entry is skipped; only an answer with
// no overview, no title, no filled section and no quote is refused. Pure: no
// log, no exception.
struct SummaryAnswer {
    struct Parsed {
        std::string overview;
        std::vector<StructuredSummary::Section> sections;       // no start times yet
        std::vector<RawQuote> quotes;                           // top-level first, then the body's, in reading order
        std::vector<std::optional<int64_t>> sectionParagraphs;  // one per section (thematic sections only)
        std::string title;
        std::string subtitle;
        std::vector<std::string> tags;
        std::vector<StructuredSummary::ChecklistGroup> checklist;
        std::string kind;
        std::map<std::string, std::string> speakerNames;  // the string members of "speakers"
    };

    // Paragraph number → the time of its first word, when it has one.
    using SecondsOfParagraph = std::function<std::optional<double>(int64_t paragraph)>;

    // The object from the first "{" to the last "}" (after a leading code
    // fence is unwrapped); none when that is not a JSON object.
    static std::optional<nlohmann::json> jsonObject(std::string_view text);
    static std::optional<Parsed> parse(std::string_view text, const SummaryTemplate& summaryTemplate,
                                       const SecondsOfParagraph& secondsOfParagraph);

    // A trimmed string, or an object with a "text" (plus "assignee", "due", "paragraph").
    static std::optional<StructuredSummary::Section::Item> item(const nlohmann::json& value,
                                                                const SecondsOfParagraph& secondsOfParagraph);
    static std::vector<RawQuote> rawQuotes(const nlohmann::json* value);
    static std::vector<StructuredSummary::ChecklistGroup> checklist(const nlohmann::json* value);
    // The first character of a trimmed string when one of its scalars is an emoji.
    static std::optional<std::string> singleEmoji(const nlohmann::json* value);
    // A number that is exactly an integer, or a string of an optional sign and
    // ASCII digits, within the signed 64-bit range.
    static std::optional<int64_t> integer(const nlohmann::json* value);
};

}  // namespace lorvane
