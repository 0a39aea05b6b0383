#pragma once

#include "LorvaneCore/Language/InterfaceLanguage.h"
#include "LorvaneCore/Transcript/StructuredSummary.h"
#include "Platform/UUID.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lorvane {

struct TranscriptRecord;

// What the summary pane presents of a record, from its structured summary or
// else its flat one: a headline, a lead paragraph and titled blocks of timed
// points, assignments or thematic pieces. An immutable snapshot built on the
// GUI thread; the flat summary's block titles are in the language it was
// built for.
class SummaryPresentation {
public:
    struct Point {
        platform::UUID id;
        std::optional<double> seconds;
        std::string text;
    };

    struct Action {
        platform::UUID id;
        std::optional<std::string> assignee{};  // never empty when present
        std::string text;
        std::optional<std::string> deadline{};
    };

    // A paragraph, a callout or a quote of a thematic section.
    class Piece {
    public:
        enum class Kind { paragraph, callout, quote };

        static Piece paragraph(std::string text) { return Piece(Value(std::move(text))); }
        static Piece callout(StructuredSummary::Callout callout) { return Piece(Value(std::move(callout))); }
        static Piece quote(StructuredSummary::Quote quote) { return Piece(Value(std::move(quote))); }

        Kind kind() const { return static_cast<Kind>(value_.index()); }
        // Each accessor requires the matching kind.
        const std::string& paragraphText() const { return std::get<std::string>(value_); }
        const StructuredSummary::Callout& calloutValue() const { return std::get<StructuredSummary::Callout>(value_); }
        const StructuredSummary::Quote& quoteValue() const { return std::get<StructuredSummary::Quote>(value_); }

        // The same for equal content on every build: "p:" and the first 40
        // characters, "c:" and the callout's title, "q:" and the quote's start
        // as the shortest decimal that reads back the same ("q:12.0").
        std::string id() const;

    private:
        using Value = std::variant<std::string, StructuredSummary::Callout, StructuredSummary::Quote>;
        explicit Piece(Value value) : value_(std::move(value)) {}
        Value value_;
    };

    // Content of one kind only: points, actions or pieces.
    struct Block {
        platform::UUID id;
        std::string title;
        std::vector<Point> points{};
        std::vector<Action> actions{};
        std::optional<std::string> icon{};
        std::vector<Piece> pieces{};
        std::optional<double> seconds{};

        bool hasContent() const { return !points.empty() || !actions.empty() || !pieces.empty(); }
    };

    // None when neither summary of the record has content.
    static std::optional<SummaryPresentation> make(const TranscriptRecord& record, InterfaceLanguage language);

    // The presentation as plain text, for copying: headline, abstract, then
    // each block's upper-cased title over its lines; no trailing line feed.
    std::string plainText() const;

    // The building steps, open for their tests.

    // An assignment: the assignee trimmed (none when empty); the deadline the
    // due text when given, else a short tail after the last ", до " (or a
    // dash or semicolon form) cut off the text.
    static Action action(std::string_view text, const std::optional<std::string>& assignee,
                         const std::optional<std::string>& due);
    // The first sentence of `text` when it has 12 characters or more, else
    // the whole trimmed text, cut to 88 characters and "…" from 91 on; the
    // fallback when nothing is left after trimming.
    static std::string headlineOf(std::string_view text, const std::string& fallback);

    std::string headline;
    std::string abstract;
    std::vector<Block> blocks;
    std::optional<int64_t> speakerCount;
    std::vector<std::string> tags;
    std::optional<std::string> intro;
    std::vector<StructuredSummary::ChecklistGroup> checklist;
    InterfaceLanguage language = InterfaceLanguage::russian;

private:
    SummaryPresentation() = default;
};

// The time of a point from the quotes: the start of the quote whose
// significant words (longer than 4 characters, lower-cased) are the most
// often in the point, at a share of at least 0.34; the earliest among equals.
// The index over the quotes' words is made once and serves every point.
class QuoteTimes {
public:
    explicit QuoteTimes(const std::vector<StructuredSummary::Quote>& quotes);
    std::optional<double> seconds(std::string_view point) const;

private:
    struct Occurrence {
        size_t quote;
        size_t count;  // how often the word occurs in that quote
    };
    const std::vector<StructuredSummary::Quote>& quotes_;
    std::vector<size_t> wordCounts_;                                      // the quote's significant words, repeats kept
    std::vector<std::pair<std::string, std::vector<Occurrence>>> index_;  // sorted by word
    // Scratch of seconds(): words found per quote, and the quotes with any.
    mutable std::vector<size_t> found_;
    mutable std::vector<size_t> touched_;
};

// The lower-cased pieces of more than 4 characters between the characters
// that are not letters, marks or numbers, in order and with repeats.
std::vector<std::string> significantWords(std::string_view text);

}  // namespace lorvane
