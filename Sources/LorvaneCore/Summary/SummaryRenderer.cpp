/*
 * Renders a StructuredSummary as Markdown and as a short plain-text preview. markdown writes the
 * heading, subtitle, tags and overview, then each non-empty section with its items and body
 * blocks, then the checklist. After that come the quotes that no block displayed, under their own
 * heading, followed by a closing note. Displayed quotes are tracked in a vector indexed like
 * summary.quotes. plainPreview keeps only the overview and section items, upper-cases the titles
 * and truncates by characters. The helpers each build one Markdown fragment: a quote with its
 * attribution, an item line, or a callout.
 */
#include "LorvaneCore/Summary/SummaryRenderer.h"

#include "LorvaneCore/Shared/Timecode.h"
#include "LorvaneCore/Text/TextJoining.h"
#include "LorvaneCore/Text/UnicodeText.h"
#include "LorvaneCore/Transcript/StructuredSummary.h"

#include <vector>

namespace lorvane::SummaryRenderer {

namespace {

std::string withoutBlanks(std::string text) {
    std::erase(text, ' ');
    return text;
}

// The attribution is added only when there is a speaker or timecodes are wanted. The bare "> "
// line between keeps the blockquote continuous. Example: speaker "Host" with timecodes gives ">
// text\n> \n> — Host, <timecode>".
std::string quoteLines(const StructuredSummary::Quote& quote, bool includeTimecodes) {
    std::string text = "> " + quote.display();
    std::vector<std::string> attribution;
    if (quote.speaker) attribution.push_back(*quote.speaker);
    if (includeTimecodes) attribution.push_back(formatTimecode(quote.startSeconds));
    if (attribution.empty()) return text;
    return text + "\n> \n> — " + joinedText(attribution, ", ");
}

// The assignee is bolded and comes before the due date, joined by ", "; with neither, the line is
// just "- text".
std::string itemLine(const StructuredSummary::Section::Item& item) {
    std::vector<std::string> details;
    if (item.assignee) details.push_back("**" + *item.assignee + "**");
    if (item.due) details.push_back(*item.due);
    if (details.empty()) return "- " + item.text;
    return "- " + item.text + " — " + joinedText(details, ", ");
}

// The callout is written as a blockquote: a bold title with an optional icon, a bare ">" line,
// each paragraph prefixed, then an empty line to close the quote.
void appendCallout(std::vector<std::string>& lines, const StructuredSummary::Callout& callout) {
    lines.push_back("> **" + (callout.icon ? *callout.icon + " " : std::string()) + callout.title + "**");
    lines.push_back(">");
    for (const std::string& paragraph : callout.paragraphs) lines.push_back("> " + paragraph);
    lines.push_back("");
}

}  // namespace

std::string markdown(const StructuredSummary& summary, bool includeTimecodes, InterfaceLanguage language) {
    std::vector<std::string> lines;
    // Falls back to the template's title when the model gave none.
    lines.push_back("## " + (summary.title.empty() ? summary.templateTitle : summary.title));
    lines.push_back("");
    if (!summary.subtitle.empty()) {
        lines.push_back("*" + summary.subtitle + "*");
        lines.push_back("");
    }
    if (!summary.tags.empty()) {
        std::vector<std::string> tags;
        for (const std::string& tag : summary.tags) tags.push_back("#" + withoutBlanks(tag));
        lines.push_back(joinedText(tags, " "));
        lines.push_back("");
    }
    if (!summary.overview.empty()) {
        lines.push_back(summary.overview);
        lines.push_back("");
    }

    // Marks quotes placed by blocks, so the leftover list below shows only the rest.
    std::vector<bool> quoteShown(summary.quotes.size(), false);
    for (const auto& section : summary.sections) {
        // A section with neither items nor body is skipped, heading included.
        if (section.items.empty() && section.body.empty()) continue;
        lines.push_back("### " + (section.icon ? *section.icon + " " : std::string()) + section.title);
        lines.push_back("");
        for (const auto& item : section.items) lines.push_back(itemLine(item));
        if (!section.items.empty()) lines.push_back("");
        for (const auto& block : section.body) {
            switch (block.kind()) {
                case StructuredSummary::Block::Kind::paragraph:
                    lines.push_back(block.paragraph());
                    lines.push_back("");
                    break;
                case StructuredSummary::Block::Kind::callout: appendCallout(lines, block.callout()); break;
                case StructuredSummary::Block::Kind::quote: {
                    const int64_t index = block.quoteIndex();
                    // An index outside the list is skipped and not marked, so nothing is shown for
                    // it.
                    if (index < 0 || static_cast<uint64_t>(index) >= summary.quotes.size()) break;
                    quoteShown[static_cast<size_t>(index)] = true;
                    lines.push_back(quoteLines(summary.quotes[static_cast<size_t>(index)], includeTimecodes));
                    lines.push_back("");
                    break;
                }
            }
        }
    }

    if (!summary.checklist.empty()) {
        // Checklist items become unchecked task boxes, with the rationale in italics when present.
        lines.push_back("### " + localizedText("Что делать дальше", "What to do next", language));
        lines.push_back("");
        for (const auto& group : summary.checklist) {
            lines.push_back("**" + group.title + "**");
            lines.push_back("");
            for (const auto& item : group.items)
                lines.push_back("- [ ] " + item.text +
                                (item.rationale ? " — *" + *item.rationale + "*" : std::string()));
            lines.push_back("");
        }
    }

    // The leftover heading is written once, and only if at least one quote was not shown in a
    // section.
    bool leftoverHeadingWritten = false;
    for (size_t index = 0; index < summary.quotes.size(); ++index) {
        if (quoteShown[index]) continue;
        if (!leftoverHeadingWritten) {
            lines.push_back("### " + localizedText("Цитаты", "Quotes", language));
            lines.push_back("");
            leftoverHeadingWritten = true;
        }
        lines.push_back(quoteLines(summary.quotes[index], includeTimecodes));
        lines.push_back("");
    }

    // The closing note is always the last line, so the joined text has no trailing blank line.
    lines.push_back("_" +
                    localizedText("Составлено языковой моделью по расшифровке. Цитаты сверены со словами записи.",
                                  "Written by a language model from the transcript. The quotes are checked "
                                  "against the recording.",
                                  language) +
                    "_");
    return joinedText(lines, "\n");
}

// Sections without items are skipped even when they have body blocks; each kept section is
// preceded by an empty line. When the text is too long, limit − 1 characters are kept and "…" is
// appended, so the result has exactly limit characters. Example: limit 5 and 8 characters give 4
// characters plus "…"; limit 0 gives only "…".
std::string plainPreview(const StructuredSummary& summary, size_t limit) {
    std::vector<std::string> lines;
    if (!summary.overview.empty()) lines.push_back(summary.overview);
    for (const auto& section : summary.sections) {
        if (section.items.empty()) continue;
        lines.push_back("");
        lines.push_back(uppercasedLocaleIndependent(section.title));
        for (const auto& item : section.items)
            lines.push_back("• " + item.text + (item.assignee ? " — " + *item.assignee : std::string()));
    }
    const std::string text = joinedText(lines, "\n");
    if (characterCount(text) <= limit) return text;
    return characterPrefix(text, limit > 0 ? limit - 1 : 0) + "…";
}

}  // namespace lorvane::SummaryRenderer
