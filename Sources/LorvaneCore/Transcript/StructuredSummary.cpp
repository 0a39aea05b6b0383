/*
 * Converts a structured summary and its nested parts to JSON and back, and answers whether it
 * holds any content. Each nested type writes itself, arrays go through platform::encodeEach and
 * optional fields through platform::putIfPresent; reading mirrors this with JsonReader, where
 * required keys use the plain readers and optional ones fall back to empty values. A block holds
 * one of a paragraph, a callout or a quote reference in a variant, built by factory methods and
 * read through typed accessors.
 */
#include "LorvaneCore/Transcript/StructuredSummary.h"

#include "Platform/JSON/JsonReader.h"
#include "Platform/JSON/JsonStyle.h"
#include "Platform/JSON/JsonWriting.h"

namespace lorvane {

// Any kind other than accent is written as "caution".
std::string_view rawValue(StructuredSummary::Callout::Kind kind) {
    return kind == StructuredSummary::Callout::Kind::accent ? "accent" : "caution";
}

// Unknown text gives no kind, which Callout::fromJSON reports.
std::optional<StructuredSummary::Callout::Kind> calloutKindFromRawValue(std::string_view raw) {
    if (raw == "accent") return StructuredSummary::Callout::Kind::accent;
    if (raw == "caution") return StructuredSummary::Callout::Kind::caution;
    return std::nullopt;
}

// --- Queries ---

bool StructuredSummary::isEmpty() const {
    // Subtitle, tags and section titles and icons do not count: a summary whose only section has a
    // title but no items or body is empty.
    if (!overview.empty() || !title.empty() || !quotes.empty() || !checklist.empty()) return false;
    for (const auto& section : sections)
        if (!section.items.empty() || !section.body.empty()) return false;
    return true;
}

// An empty title means none, so callers get no display title rather than an empty string.
std::optional<std::string> StructuredSummary::displayTitle() const {
    if (title.empty()) return std::nullopt;
    return title;
}

// --- Blocks ---

StructuredSummary::Block StructuredSummary::Block::makeParagraph(std::string text) {
    return Block(Paragraph{std::move(text)});
}
StructuredSummary::Block StructuredSummary::Block::makeCallout(Callout callout) { return Block(std::move(callout)); }
// A quote block stores only an index, not the quote itself.
StructuredSummary::Block StructuredSummary::Block::makeQuote(int64_t index) { return Block(QuoteReference{index}); }

// Each accessor takes its alternative with std::get, which throws std::bad_variant_access when the
// block holds another kind; check kind() first.
const std::string& StructuredSummary::Block::paragraph() const { return std::get<Paragraph>(value_).text; }
const StructuredSummary::Callout& StructuredSummary::Block::callout() const { return std::get<Callout>(value_); }
int64_t StructuredSummary::Block::quoteIndex() const { return std::get<QuoteReference>(value_).index; }

nlohmann::json StructuredSummary::Block::toJSON() const {
    switch (kind()) {
        case Kind::callout: return nlohmann::json{{"kind", "callout"}, {"callout", callout().toJSON()}};
        case Kind::quote: return nlohmann::json{{"kind", "quote"}, {"index", quoteIndex()}};
        // Paragraph leaves the switch and is written by the final return.
        case Kind::paragraph: break;
    }
    return nlohmann::json{{"kind", "paragraph"}, {"text", paragraph()}};
}

// Only "callout" and "quote" are singled out; any other kind, unknown ones included, reads as a
// paragraph and needs a "text" key.
StructuredSummary::Block StructuredSummary::Block::fromJSON(const nlohmann::json& json, const std::string& path) {
    const platform::JsonReader reader(json, path);
    const std::string kind = reader.string("kind");
    if (kind == "callout") return makeCallout(reader.decoded<Callout>("callout"));
    if (kind == "quote") return makeQuote(reader.integer("index"));
    return makeParagraph(reader.string("text"));
}

// --- Nested values ---

nlohmann::json StructuredSummary::Callout::toJSON() const {
    // The icon goes through putIfPresent and is read back with optionalString.
    nlohmann::json json{{"kind", rawValue(kind)}, {"title", title}, {"paragraphs", paragraphs}};
    platform::putIfPresent(json, "icon", icon);
    return json;
}

StructuredSummary::Callout StructuredSummary::Callout::fromJSON(const nlohmann::json& json, const std::string& path) {
    const platform::JsonReader reader(json, path);
    const auto kind = calloutKindFromRawValue(reader.string("kind"));
    // An unknown kind is reported through reader.fail at the "kind" key.
    if (!kind) reader.fail("kind", "expected \"accent\" or \"caution\"");
    Callout callout;
    callout.kind = *kind;
    callout.icon = reader.optionalString("icon");
    callout.title = reader.string("title");
    callout.paragraphs = reader.strings("paragraphs");
    return callout;
}

nlohmann::json StructuredSummary::Section::Item::toJSON() const {
    // Only text is always written; assignee, due and startSeconds go through putIfPresent,
    // matching the optional readers below.
    nlohmann::json json{{"text", text}};
    platform::putIfPresent(json, "assignee", assignee);
    platform::putIfPresent(json, "due", due);
    platform::putIfPresent(json, "startSeconds", startSeconds);
    return json;
}

StructuredSummary::Section::Item StructuredSummary::Section::Item::fromJSON(const nlohmann::json& json,
                                                                            const std::string& path) {
    const platform::JsonReader reader(json, path);
    return {reader.string("text"), reader.optionalString("assignee"), reader.optionalString("due"),
            reader.optionalNumber("startSeconds")};
}

nlohmann::json StructuredSummary::Section::toJSON() const {
    // items and body are always written, even when empty, while reading accepts either one missing
    // and gives an empty list.
    nlohmann::json json{{"title", title}, {"items", platform::encodeEach(items)}, {"body", platform::encodeEach(body)}};
    platform::putIfPresent(json, "icon", icon);
    platform::putIfPresent(json, "startSeconds", startSeconds);
    return json;
}

StructuredSummary::Section StructuredSummary::Section::fromJSON(const nlohmann::json& json, const std::string& path) {
    const platform::JsonReader reader(json, path);
    Section section;
    section.title = reader.string("title");
    section.items = reader.optionalDecodedArray<Item>("items").value_or(std::vector<Item>{});
    section.icon = reader.optionalString("icon");
    section.body = reader.optionalDecodedArray<Block>("body").value_or(std::vector<Block>{});
    section.startSeconds = reader.optionalNumber("startSeconds");
    return section;
}

nlohmann::json StructuredSummary::ChecklistGroup::Item::toJSON() const {
    nlohmann::json json{{"text", text}};
    platform::putIfPresent(json, "rationale", rationale);
    return json;
}

StructuredSummary::ChecklistGroup::Item StructuredSummary::ChecklistGroup::Item::fromJSON(const nlohmann::json& json,
                                                                                          const std::string& path) {
    const platform::JsonReader reader(json, path);
    return {reader.string("text"), reader.optionalString("rationale")};
}

nlohmann::json StructuredSummary::ChecklistGroup::toJSON() const {
    // Unlike a section's items, a group's items are required on reading.
    return nlohmann::json{{"title", title}, {"items", platform::encodeEach(items)}};
}

StructuredSummary::ChecklistGroup StructuredSummary::ChecklistGroup::fromJSON(const nlohmann::json& json,
                                                                              const std::string& path) {
    const platform::JsonReader reader(json, path);
    return {reader.string("title"), reader.decodedArray<Item>("items")};
}

nlohmann::json StructuredSummary::Quote::toJSON() const {
    // text, wordRange and startSeconds are required; speaker and polished are optional on both
    // sides.
    nlohmann::json json{{"text", text}, {"wordRange", wordRange.toJSON()}, {"startSeconds", startSeconds}};
    platform::putIfPresent(json, "speaker", speaker);
    platform::putIfPresent(json, "polished", polished);
    return json;
}

StructuredSummary::Quote StructuredSummary::Quote::fromJSON(const nlohmann::json& json, const std::string& path) {
    const platform::JsonReader reader(json, path);
    return {reader.string("text"), reader.decoded<WordRange>("wordRange"), reader.number("startSeconds"),
            reader.optionalString("speaker"), reader.optionalString("polished")};
}

// --- The summary ---

nlohmann::json StructuredSummary::toJSON() const {
    // Every field is written, the ones fromJSON treats as optional included, as empty strings or
    // arrays when unset.
    return nlohmann::json{{"templateID", templateID},
                          {"templateTitle", templateTitle},
                          {"model", model},
                          {"promptVersion", promptVersion},
                          {"createdAt", platform::json::dateString(createdAt)},
                          {"overview", overview},
                          {"sections", platform::encodeEach(sections)},
                          {"quotes", platform::encodeEach(quotes)},
                          {"title", title},
                          {"subtitle", subtitle},
                          {"tags", tags},
                          {"checklist", platform::encodeEach(checklist)},
                          {"kind", kind}};
}

StructuredSummary StructuredSummary::fromJSON(const nlohmann::json& json, const std::string& path) {
    const platform::JsonReader reader(json, path);
    StructuredSummary summary;
    summary.templateID = reader.string("templateID");
    summary.templateTitle = reader.string("templateTitle");
    summary.model = reader.string("model");
    summary.promptVersion = reader.integer("promptVersion");
    summary.createdAt = reader.date("createdAt");
    summary.overview = reader.string("overview");
    // Sections and quotes are required arrays, each element decoded through its own fromJSON.
    summary.sections = reader.decodedArray<Section>("sections");
    summary.quotes = reader.decodedArray<Quote>("quotes");
    // title, subtitle, tags, checklist and kind may be missing and then read as empty; the fields
    // above are required.
    summary.title = reader.optionalString("title").value_or("");
    summary.subtitle = reader.optionalString("subtitle").value_or("");
    summary.tags = reader.optionalStrings("tags").value_or(std::vector<std::string>{});
    summary.checklist =
        reader.optionalDecodedArray<ChecklistGroup>("checklist").value_or(std::vector<ChecklistGroup>{});
    // This kind is free text, unlike the two fixed callout kinds.
    summary.kind = reader.optionalString("kind").value_or("");
    return summary;
}

}  // namespace lorvane
