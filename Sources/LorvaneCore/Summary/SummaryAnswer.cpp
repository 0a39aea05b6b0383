/*
 * Turns a model's summary answer into SummaryAnswer::Parsed. jsonObject cuts out and parses the
 * JSON object, and parse then reads each known member through the helpers here. A missing or
 * wrongly typed member counts as absent, and a bad entry is skipped rather than failing the
 * answer. The template's layout chooses the section reader. rubricSections reads one array of
 * items per template section key. thematicSections reads free sections of typed blocks and appends
 * body quotes after the top-level ones from rawQuotes. Both push one sectionParagraphs entry per
 * kept section, keeping that list aligned with sections.
 */
#include "LorvaneCore/Summary/SummaryAnswer.h"

#include "LorvaneCore/Text/UnicodeText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace lorvane {

namespace {

using Section = StructuredSummary::Section;
using Block = StructuredSummary::Block;
using Callout = StructuredSummary::Callout;
using ChecklistGroup = StructuredSummary::ChecklistGroup;

// Returns null for a non-object or a missing key, so lookups can be chained on any JSON value
// without a type check first.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// A non-string value counts as missing. The returned pointer points into object and is valid only
// while object lives.
const std::string* answerStringMember(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = member(object, key);
    return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

// The trimmed string member, or "".
std::string trimmedMember(const nlohmann::json& object, const char* key) {
    const std::string* value = answerStringMember(object, key);
    return value != nullptr ? trimmedWhitespaceAndNewlines(*value) : std::string();
}

// The trimmed string member when it is not empty.
std::optional<std::string> nonEmptyMember(const nlohmann::json& object, const char* key) {
    std::string text = trimmedMember(object, key);
    if (text.empty()) return std::nullopt;
    return text;
}

// The search restarts at the erase position because the text after it has shifted left. For
// example, erasing "```" from "a``````b" removes both runs and leaves "ab".
void eraseAll(std::string& text, std::string_view what) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

// Walks the template's sections, not the answer's, so order and titles come from the template and
// answer keys the template lacks are ignored.
std::vector<Section> rubricSections(const nlohmann::json& answer, const SummaryTemplate& summaryTemplate,
                                    const SummaryAnswer::SecondsOfParagraph& secondsOfParagraph,
                                    std::vector<std::optional<int64_t>>& paragraphs) {
    std::vector<Section> sections;
    for (const auto& sectionTemplate : summaryTemplate.sections()) {
        std::vector<Section::Item> items;
        const nlohmann::json* list = member(answer, sectionTemplate.key.c_str());
        if (list != nullptr && list->is_array()) {
            for (const auto& element : *list)
                if (auto item = SummaryAnswer::item(element, secondsOfParagraph)) items.push_back(std::move(*item));
        }
        // An empty section is dropped only when its template entry has hideWhenEmpty; otherwise it
        // is kept empty under its title.
        if (items.empty() && sectionTemplate.hideWhenEmpty) continue;
        Section section;
        section.title = sectionTemplate.title;
        section.items = std::move(items);
        sections.push_back(std::move(section));
        // Rubric sections have no paragraph, but an entry is still pushed to keep paragraphs
        // index-aligned with sections.
        paragraphs.push_back(std::nullopt);
    }
    return sections;
}

std::vector<Section> thematicSections(const nlohmann::json& answer, std::vector<RawQuote>& quotes,
                                      std::vector<std::optional<int64_t>>& paragraphs) {
    std::vector<Section> sections;
    const nlohmann::json* list = member(answer, "sections");
    if (list == nullptr || !list->is_array()) return sections;
    // Skipped sections (non-object, blank title, or no usable block) push no paragraph entry, so
    // alignment holds.
    for (const auto& element : *list) {
        if (!element.is_object()) continue;
        const std::string title = trimmedMember(element, "title");
        if (title.empty()) continue;
        std::vector<Block> body;
        const nlohmann::json* blocks = member(element, "body");
        if (blocks != nullptr && blocks->is_array()) {
            for (const auto& block : *blocks) {
                if (!block.is_object()) continue;
                std::string text = trimmedMember(block, "text");
                if (text.empty()) continue;
                const std::string* type = answerStringMember(block, "type");
                // Only "callout" and "quote" are special; any other type, or none, makes a plain
                // paragraph.
                if (type != nullptr && *type == "callout") {
                    Callout callout;
                    const std::string* kind = answerStringMember(block, "kind");
                    // Only the exact string "caution" gives the caution kind; anything else,
                    // including a missing kind, gives accent.
                    callout.kind =
                        kind != nullptr && *kind == "caution" ? Callout::Kind::caution : Callout::Kind::accent;
                    // The callout icon is taken as given, untrimmed and unchecked, unlike a
                    // section icon, which goes through singleEmoji.
                    if (const std::string* icon = answerStringMember(block, "icon")) callout.icon = *icon;
                    callout.title = trimmedMember(block, "title");
                    callout.paragraphs = {std::move(text)};
                    body.push_back(Block::makeCallout(std::move(callout)));
                } else if (type != nullptr && *type == "quote") {
                    // The block stores the index the quote will have, taken before the push. parse
                    // put the top-level quotes in first, so with two of them the first body quote
                    // gets index 2.
                    body.push_back(Block::makeQuote(static_cast<int64_t>(quotes.size())));
                    // A missing or non-integer paragraph becomes 0.
                    quotes.push_back({SummaryAnswer::integer(member(block, "paragraph")).value_or(0), std::move(text)});
                } else {
                    body.push_back(Block::makeParagraph(std::move(text)));
                }
            }
        }
        if (body.empty()) continue;
        Section section;
        section.title = title;
        section.icon = SummaryAnswer::singleEmoji(member(element, "icon"));
        section.body = std::move(body);
        sections.push_back(std::move(section));
        // integer may give none, so a section without a readable paragraph keeps an empty slot.
        paragraphs.push_back(SummaryAnswer::integer(member(element, "paragraph")));
    }
    return sections;
}

std::vector<std::string> tags(const nlohmann::json* value) {
    std::vector<std::string> result;
    if (value == nullptr || !value->is_array()) return result;
    for (const auto& element : *value) {
        if (!element.is_string()) continue;
        std::string tag = trimmedWhitespaceAndNewlines(element.get<std::string>());
        if (tag.empty()) continue;
        // Only one leading '#' is removed: "#ml" becomes "ml" and "##ml" becomes "#ml".
        if (tag.front() == '#') tag.erase(0, 1);
        result.push_back(std::move(tag));
    }
    return result;
}

}  // namespace

std::optional<nlohmann::json> SummaryAnswer::jsonObject(std::string_view text) {
    std::string trimmed = trimmedWhitespaceAndNewlines(text);
    // The fence markers are erased anywhere in the text, but only when the text starts with a
    // fence. "```json" is erased before "```" so no stray "json" is left.
    if (trimmed.starts_with("```")) {
        eraseAll(trimmed, "```json");
        eraseAll(trimmed, "```");
        trimmed = trimmedWhitespaceAndNewlines(trimmed);
    }
    // Taking the first "{" and the last "}" keeps the outermost object when prose surrounds it,
    // e.g. "Here: {"a":1} done" gives {"a":1}.
    const size_t open = trimmed.find('{');
    const size_t close = trimmed.rfind('}');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    // With exceptions off, malformed text gives a discarded value instead of throwing; a top-level
    // array or scalar is refused too.
    nlohmann::json parsed = nlohmann::json::parse(trimmed.substr(open, close - open + 1), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

std::optional<SummaryAnswer::Parsed> SummaryAnswer::parse(std::string_view text, const SummaryTemplate& summaryTemplate,
                                                          const SecondsOfParagraph& secondsOfParagraph) {
    const auto answer = jsonObject(text);
    if (!answer) return std::nullopt;
    Parsed parsed;
    parsed.overview = trimmedMember(*answer, "overview");
    // Top-level quotes are read before the sections so that thematicSections appends body quotes
    // after them and its block indices count from the end of this list.
    parsed.quotes = rawQuotes(member(*answer, "quotes"));
    parsed.sections = summaryTemplate.layout() == SummaryTemplate::Layout::thematic
                          ? thematicSections(*answer, parsed.quotes, parsed.sectionParagraphs)
                          : rubricSections(*answer, summaryTemplate, secondsOfParagraph, parsed.sectionParagraphs);
    parsed.title = trimmedMember(*answer, "title");
    parsed.subtitle = trimmedMember(*answer, "subtitle");
    parsed.kind = trimmedMember(*answer, "kind");
    parsed.tags = tags(member(*answer, "tags"));
    parsed.checklist = checklist(member(*answer, "checklist"));
    // Non-string values are skipped, and names are stored untrimmed;
    // QuoteVerification::acceptedNames trims and filters them later.
    if (const nlohmann::json* speakers = member(*answer, "speakers"); speakers != nullptr && speakers->is_object()) {
        for (const auto& [id, name] : speakers->items())
            if (name.is_string()) parsed.speakerNames[id] = name.get<std::string>();
    }
    // A rubric section counts as filled through items, a thematic one through body. A rubric
    // section kept empty does not count.
    const bool someSectionFilled = std::any_of(parsed.sections.begin(), parsed.sections.end(),
                                               [](const Section& s) { return !s.items.empty() || !s.body.empty(); });
    // Tags, the checklist or speakers alone do not save an answer; all four of these must be empty
    // for a refusal.
    if (parsed.overview.empty() && parsed.title.empty() && !someSectionFilled && parsed.quotes.empty())
        return std::nullopt;
    return parsed;
}

std::optional<StructuredSummary::Section::Item> SummaryAnswer::item(const nlohmann::json& value,
                                                                    const SecondsOfParagraph& secondsOfParagraph) {
    Section::Item item;
    // A bare string becomes an item with only a text; in an object, "text" is required and the
    // other members are optional.
    if (value.is_string()) {
        item.text = trimmedWhitespaceAndNewlines(value.get<std::string>());
        if (item.text.empty()) return std::nullopt;
        return item;
    }
    if (!value.is_object()) return std::nullopt;
    item.text = trimmedMember(value, "text");
    if (item.text.empty()) return std::nullopt;
    item.assignee = nonEmptyMember(value, "assignee");
    item.due = nonEmptyMember(value, "due");
    // A start time is looked up only for a non-negative paragraph and only when a callback is set;
    // the callback may still return none, which leaves startSeconds unset.
    if (const auto paragraph = integer(member(value, "paragraph")); paragraph && *paragraph >= 0 && secondsOfParagraph)
        item.startSeconds = secondsOfParagraph(*paragraph);
    return item;
}

std::vector<RawQuote> SummaryAnswer::rawQuotes(const nlohmann::json* value) {
    std::vector<RawQuote> quotes;
    if (value == nullptr || !value->is_array()) return quotes;
    for (const auto& element : *value) {
        // Non-object entries and blank texts are skipped. A quote without a readable paragraph
        // gets 0, so verification tries paragraphs 0 and 1 for it.
        std::string text = element.is_object() ? trimmedMember(element, "text") : std::string();
        if (text.empty()) continue;
        quotes.push_back({integer(member(element, "paragraph")).value_or(0), std::move(text)});
    }
    return quotes;
}

std::vector<StructuredSummary::ChecklistGroup> SummaryAnswer::checklist(const nlohmann::json* value) {
    std::vector<ChecklistGroup> groups;
    if (value == nullptr || !value->is_array()) return groups;
    for (const auto& element : *value) {
        if (!element.is_object()) continue;
        ChecklistGroup group;
        const std::string* title = answerStringMember(element, "group");
        // The fallback applies only when "group" is missing or not a string. An empty "group"
        // string does not fall back to "title", and the group is then dropped below.
        if (title == nullptr) title = answerStringMember(element, "title");
        group.title = title != nullptr ? trimmedWhitespaceAndNewlines(*title) : std::string();
        if (const nlohmann::json* items = member(element, "items"); items != nullptr && items->is_array()) {
            for (const auto& entry : *items) {
                std::string text = entry.is_object() ? trimmedMember(entry, "text") : std::string();
                if (text.empty()) continue;
                const std::string* why = answerStringMember(entry, "why");
                // "why" is preferred over "rationale" by the same rule, and a blank reason leaves
                // rationale unset.
                if (why == nullptr) why = answerStringMember(entry, "rationale");
                std::optional<std::string> rationale;
                if (why != nullptr) {
                    std::string trimmed = trimmedWhitespaceAndNewlines(*why);
                    if (!trimmed.empty()) rationale = std::move(trimmed);
                }
                group.items.push_back({std::move(text), std::move(rationale)});
            }
        }
        // Groups with no title or no items are dropped.
        if (!group.title.empty() && !group.items.empty()) groups.push_back(std::move(group));
    }
    return groups;
}

std::optional<std::string> SummaryAnswer::singleEmoji(const nlohmann::json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    // Only the first character of the trimmed string is kept and decoded scalar by scalar. ICU's
    // Emoji property also holds for ASCII digits, '#' and '*', so an icon of "1" passes.
    const std::string first = characterPrefix(trimmedWhitespaceAndNewlines(value->get<std::string>()), 1);
    const auto* bytes = reinterpret_cast<const uint8_t*>(first.data());
    const auto length = static_cast<int32_t>(first.size());
    for (int32_t offset = 0; offset < length;) {
        UChar32 codePoint = 0;
        // U8_NEXT gives a negative code point for ill-formed bytes, and those scalars are skipped
        // by the test below.
        U8_NEXT(bytes, offset, length, codePoint);
        if (codePoint >= 0 && u_hasBinaryProperty(codePoint, UCHAR_EMOJI)) return first;
    }
    return std::nullopt;
}

std::optional<int64_t> SummaryAnswer::integer(const nlohmann::json* value) {
    if (value == nullptr) return std::nullopt;
    // nlohmann reports unsigned values as integers too, so they are excluded here and
    // range-checked in the next branch.
    if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<int64_t>();
    if (value->is_number_unsigned()) {
        const auto number = value->get<uint64_t>();
        if (number > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(number);
    }
    if (value->is_number_float()) {
        const double number = value->get<double>();
        // [-2^63, 2^63): the doubles that convert to int64 exactly when integral.
        if (!std::isfinite(number) || std::floor(number) != number || number < -9223372036854775808.0 ||
            number >= 9223372036854775808.0)
            return std::nullopt;
        // For example, 12.0 gives 12, while 12.5, NaN and infinity give none.
        return static_cast<int64_t>(number);
    }
    if (!value->is_string()) return std::nullopt;
    std::string_view text = value->get_ref<const std::string&>();
    // A string may have one sign followed by ASCII digits only, so " 5", "1e3", "0x1F" and "--5"
    // are refused before from_chars runs.
    const bool signedText = text.starts_with('+') || text.starts_with('-');
    const std::string_view digits = signedText ? text.substr(1) : text;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    if (text.starts_with('+')) text.remove_prefix(1);  // from_chars takes only "-"
    int64_t result = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
    // from_chars reports out of range for values such as "99999999999999999999", and those give
    // none.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return result;
}

}  // namespace lorvane
