#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace lorvane {

// What kind of summary to ask the language model for: its system prompt and
// version, the layout of the answer and, for fixed rubrics, the sections.
class SummaryTemplate {
public:
    // One rubric section: the answer key of its items, its heading, and whether
    // it is left out when the answer holds no items.
    struct SectionSpec {
        std::string key;
        std::string title;
        bool hideWhenEmpty = false;

        friend bool operator==(const SectionSpec&, const SectionSpec&) = default;

        // All three keys written and required.
        nlohmann::json toJSON() const;
        static SectionSpec fromJSON(const nlohmann::json& json, const std::string& path = {});
    };

    // Fixed rubric sections, or sections the model chooses itself.
    enum class Layout { rubrics, thematic };

    SummaryTemplate(std::string id, std::string title, std::string subtitle, int64_t promptVersion,
                    std::string systemPrompt, std::vector<SectionSpec> sections, bool wantsQuotes, Layout layout);

    const std::string& id() const { return id_; }
    const std::string& title() const { return title_; }
    const std::string& subtitle() const { return subtitle_; }
    int64_t promptVersion() const { return promptVersion_; }
    const std::string& systemPrompt() const { return systemPrompt_; }
    const std::vector<SectionSpec>& sections() const { return sections_; }
    bool wantsQuotes() const { return wantsQuotes_; }
    Layout layout() const { return layout_; }

    friend bool operator==(const SummaryTemplate&, const SummaryTemplate&) = default;

    // All eight keys are written ("sections" as held, so an empty list stays).
    // Reading requires all but "layout", which reads as rubrics when missing or
    // null; only "rubrics" and "thematic" (exact case) are accepted.
    nlohmann::json toJSON() const;
    static SummaryTemplate fromJSON(const nlohmann::json& json, const std::string& path = {});

private:
    std::string id_;
    std::string title_;
    std::string subtitle_;
    int64_t promptVersion_;
    std::string systemPrompt_;
    std::vector<SectionSpec> sections_;
    bool wantsQuotes_;
    Layout layout_;
};

const char* rawValue(SummaryTemplate::Layout layout);

}  // namespace lorvane
