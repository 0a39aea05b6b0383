#pragma once

#include "LorvaneCore/Transcript/WordRange.h"
#include "Platform/Date.h"

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lorvane {

// The template-driven summary of one transcript: an overview, sections with
// items or body blocks, verified quotes, a checklist, and a title, subtitle,
// tags and kind.
//
// JSON: every field is one key. Optional nested fields (item assignee/due/
// startSeconds, callout icon, checklist rationale, quote speaker/polished,
// section icon/startSeconds) are written only when present and read a missing
// key or a null as absent; everything else is always written. Reading fails
// with a platform::DecodingError naming the key path.
struct StructuredSummary {
    struct Callout {
        enum class Kind { accent, caution };

        Kind kind = Kind::accent;
        std::optional<std::string> icon;
        std::string title;
        std::vector<std::string> paragraphs;

        // "kind" must be "accent" or "caution"; "title" and "paragraphs" required.
        nlohmann::json toJSON() const;
        static Callout fromJSON(const nlohmann::json& json, const std::string& path = {});
    };

    // One body element: a paragraph, a callout or a reference to a quote by its
    // zero-based index in `quotes` (not checked; renderers skip one outside).
    class Block {
    public:
        enum class Kind { paragraph, callout, quote };

        static Block makeParagraph(std::string text);
        static Block makeCallout(Callout callout);
        static Block makeQuote(int64_t index);

        Kind kind() const { return static_cast<Kind>(value_.index()); }
        // Each accessor requires the matching kind (std::bad_variant_access otherwise).
        const std::string& paragraph() const;
        const Callout& callout() const;
        int64_t quoteIndex() const;

        // {"kind": "paragraph", "text"}, {"kind": "callout", "callout"} or
        // {"kind": "quote", "index"}. Any kind other than "callout" and "quote"
        // reads "text" as a paragraph.
        nlohmann::json toJSON() const;
        static Block fromJSON(const nlohmann::json& json, const std::string& path = {});

    private:
        struct Paragraph {
            std::string text;
        };
        struct QuoteReference {
            int64_t index;
        };
        using Value = std::variant<Paragraph, Callout, QuoteReference>;
        explicit Block(Value value) : value_(std::move(value)) {}
        Value value_;
    };

    struct Section {
        struct Item {
            std::string text;
            std::optional<std::string> assignee{};
            std::optional<std::string> due{};
            std::optional<double> startSeconds{};

            nlohmann::json toJSON() const;
            static Item fromJSON(const nlohmann::json& json, const std::string& path = {});
        };

        std::string title;
        std::vector<Item> items{};
        std::optional<std::string> icon{};
        std::vector<Block> body{};
        std::optional<double> startSeconds{};

        // "title" required; "items" and "body" read missing as empty and are always written.
        nlohmann::json toJSON() const;
        static Section fromJSON(const nlohmann::json& json, const std::string& path = {});
    };

    struct ChecklistGroup {
        struct Item {
            std::string text;
            std::optional<std::string> rationale;

            nlohmann::json toJSON() const;
            static Item fromJSON(const nlohmann::json& json, const std::string& path = {});
        };

        std::string title;
        std::vector<Item> items;

        nlohmann::json toJSON() const;
        static ChecklistGroup fromJSON(const nlohmann::json& json, const std::string& path = {});
    };

    struct Quote {
        std::string text;
        WordRange wordRange;
        double startSeconds = 0;
        std::optional<std::string> speaker{};
        std::optional<std::string> polished{};

        // `polished` when present (even empty), else `text`.
        const std::string& display() const { return polished ? *polished : text; }

        nlohmann::json toJSON() const;
        static Quote fromJSON(const nlohmann::json& json, const std::string& path = {});
    };

    std::string templateID;
    std::string templateTitle;
    std::string model;
    int64_t promptVersion = 0;
    platform::Date createdAt;
    std::string overview;
    std::vector<Section> sections;
    std::vector<Quote> quotes;
    std::string title;
    std::string subtitle;
    std::vector<std::string> tags;
    std::vector<ChecklistGroup> checklist;
    std::string kind;

    // Overview and title have no characters, no section has items or body, and
    // there are no quotes and no checklist. Subtitle, tags, kind and section
    // titles do not count.
    bool isEmpty() const;
    // `title` when it is not empty.
    std::optional<std::string> displayTitle() const;

    // All thirteen keys are written; "title", "subtitle", "tags", "checklist"
    // and "kind" read a missing key or a null as empty, the others are required.
    nlohmann::json toJSON() const;
    static StructuredSummary fromJSON(const nlohmann::json& json, const std::string& path = {});
};

std::string_view rawValue(StructuredSummary::Callout::Kind kind);
std::optional<StructuredSummary::Callout::Kind> calloutKindFromRawValue(std::string_view raw);

}  // namespace lorvane
