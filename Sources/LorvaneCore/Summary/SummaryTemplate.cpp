/*
 * Constructs SummaryTemplate and converts it and its rubric SectionSpec to and from JSON. toJSON
 * writes every field, with the layout as the string from rawValue. fromJSON reads through
 * platform::JsonReader, passing the path so errors name where they occurred; it reads the sections
 * first, then the optional layout, then the remaining fields.
 */
#include "LorvaneCore/Summary/SummaryTemplate.h"

#include "Platform/JSON/JsonReader.h"

namespace lorvane {

SummaryTemplate::SummaryTemplate(std::string id, std::string title, std::string subtitle, int64_t promptVersion,
                                 std::string systemPrompt, std::vector<SectionSpec> sections, bool wantsQuotes,
                                 Layout layout)
    : id_(std::move(id)),
      title_(std::move(title)),
      subtitle_(std::move(subtitle)),
      promptVersion_(promptVersion),
      systemPrompt_(std::move(systemPrompt)),
      sections_(std::move(sections)),
      wantsQuotes_(wantsQuotes),
      layout_(layout) {}

// Any value other than thematic maps to "rubrics"; with the two-value enum this matches what
// fromJSON accepts.
const char* rawValue(SummaryTemplate::Layout layout) {
    return layout == SummaryTemplate::Layout::thematic ? "thematic" : "rubrics";
}

nlohmann::json SummaryTemplate::SectionSpec::toJSON() const {
    return {{"key", key}, {"title", title}, {"hideWhenEmpty", hideWhenEmpty}};
}

SummaryTemplate::SectionSpec SummaryTemplate::SectionSpec::fromJSON(const nlohmann::json& json,
                                                                    const std::string& path) {
    const platform::JsonReader reader(json, path);
    return SectionSpec{reader.string("key"), reader.string("title"), reader.boolean("hideWhenEmpty")};
}

nlohmann::json SummaryTemplate::toJSON() const {
    nlohmann::json sections = nlohmann::json::array();
    for (const SectionSpec& section : sections_) sections.push_back(section.toJSON());
    return {{"id", id_},
            {"title", title_},
            {"subtitle", subtitle_},
            {"promptVersion", promptVersion_},
            {"systemPrompt", systemPrompt_},
            {"sections", std::move(sections)},
            {"wantsQuotes", wantsQuotes_},
            {"layout", rawValue(layout_)}};
}

SummaryTemplate SummaryTemplate::fromJSON(const nlohmann::json& json, const std::string& path) {
    const platform::JsonReader reader(json, path);
    std::vector<SectionSpec> sections;
    // Each section's reader carries its own path, so an error inside the array names that element.
    for (const platform::JsonReader& section : reader.objects("sections"))
        sections.push_back(SectionSpec::fromJSON(section.json(), section.path()));
    Layout layout = Layout::rubrics;
    // A missing layout stays rubrics. Any other string than the two exact names goes to
    // reader.fail under the "layout" key.
    if (const auto raw = reader.optionalString("layout")) {
        if (*raw == "thematic")
            layout = Layout::thematic;
        else if (*raw != "rubrics")
            reader.fail("layout", "unknown layout \"" + *raw + "\"");
    }
    // C++ leaves the evaluation order of these arguments unspecified, so which missing key is
    // reported first is not fixed.
    return SummaryTemplate(reader.string("id"), reader.string("title"), reader.string("subtitle"),
                           reader.integer("promptVersion"), reader.string("systemPrompt"), std::move(sections),
                           reader.boolean("wantsQuotes"), layout);
}

}  // namespace lorvane
