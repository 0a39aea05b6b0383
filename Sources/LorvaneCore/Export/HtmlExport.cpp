/*
 * Builds the HTML export page from a transcript: html picks the title, then collects the header,
 * summary and transcript as string elements that are joined by line feeds and wrapped by document.
 * The summary part walks the sections first, marking in a shared vector of flags every quote a
 * section shows, and then lists only the quotes no section showed. Fixed texts come in Russian or
 * English through text, chosen by options.language. Text from the transcript or summary is always
 * escaped, and summary prose also has its "**" markers turned into bold tags.
 */
#include "LorvaneCore/Export/HtmlExport.h"

#include "LorvaneCore/Export/ExportOptions.h"
#include "LorvaneCore/Export/HtmlDate.h"
#include "LorvaneCore/Export/HtmlDocument.h"
#include "LorvaneCore/Export/HtmlEscaping.h"
#include "LorvaneCore/Shared/Timecode.h"
#include "LorvaneCore/Text/TextJoining.h"
#include "LorvaneCore/Text/UnicodeText.h"
#include "LorvaneCore/Transcript/Transcript.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace lorvane::TranscriptExporter {
namespace {

using Summary = StructuredSummary;

// Picks the Russian or the English fixed text by options.language.
std::string text(std::string_view russian, std::string_view english, const ExportOptions& options) {
    return localizedText(russian, english, options.language);
}

// Escaped text with every "**" turned alternately into <b> and </b>; a bold
// run left open at the end is closed.
std::string inlineText(std::string_view raw) {
    // The text is escaped before any tags are added, so the added tags stay markup while a "<" in
    // the text becomes an entity; "a **b** c" gives "a <b>b</b> c", and "x**y" gives "x<b>y</b>".
    const std::string escaped = escapeHtml(raw);
    std::string output;
    output.reserve(escaped.size() + 16);
    bool open = false;
    std::size_t position = 0;
    // Each search resumes two bytes after the last match, so "****" gives an empty pair "<b></b>".
    for (std::size_t found; (found = escaped.find("**", position)) != std::string::npos; position = found + 2) {
        output.append(escaped, position, found - position);
        output += open ? "</b>" : "<b>";
        open = !open;
    }
    output.append(escaped, position);
    if (open) output += "</b>";
    return output;
}

// Quote indices come from the summary and may point outside quotes; the callers skip negative and
// too-large ones.
bool quoteInRange(const Summary& summary, int64_t index) {
    return index >= 0 && index < static_cast<int64_t>(summary.quotes.size());
}

std::string items(const std::vector<Summary::Section::Item>& items, const ExportOptions& options) {
    // With no assignee and no due date on any item the result is a plain list; otherwise it is a
    // table whose Who and When columns appear only when at least one item fills them, with an em
    // dash in the empty cells.
    const bool anyAssignee = std::any_of(items.begin(), items.end(), [](const auto& item) { return item.assignee; });
    const bool anyDue = std::any_of(items.begin(), items.end(), [](const auto& item) { return item.due; });
    std::string output;
    if (!anyAssignee && !anyDue) {
        output += "<ul>";
        for (const auto& item : items) output += "<li>" + inlineText(item.text) + "</li>";
        output += "</ul>";
        return output;
    }
    output += "<table class=\"decisions\"><thead><tr><th>" + text("Решение", "Decision", options) + "</th>";
    if (anyAssignee) output += "<th>" + text("Кто", "Who", options) + "</th>";
    if (anyDue) output += "<th>" + text("Когда", "When", options) + "</th>";
    output += "</tr></thead><tbody>";
    for (const auto& item : items) {
        output += "<tr><td>" + inlineText(item.text) + "</td>";
        if (anyAssignee) output += "<td class=\"who\">" + (item.assignee ? escapeHtml(*item.assignee) : "—") + "</td>";
        if (anyDue) output += "<td class=\"when\">" + (item.due ? escapeHtml(*item.due) : "—") + "</td>";
        output += "</tr>";
    }
    output += "</tbody></table>";
    return output;
}

std::string quote(const Summary::Quote& quote, const ExportOptions& options) {
    std::vector<std::string> authorParts;
    if (quote.speaker) authorParts.push_back(*quote.speaker);
    // The author line joins speaker and time code with a middle dot and is left out when both are
    // absent, for example with time codes off and no speaker.
    if (options.includeTimecodes) authorParts.push_back(formatTimecode(quote.startSeconds));
    std::string output = "<div class=\"quote\"";
    // A polished quote keeps quote.text as a hover title while its body shows display().
    if (quote.polished) output += " title=\"" + escapeHtml(quote.text) + "\"";
    output += ">";
    output += escapeHtml(quote.display());
    if (!authorParts.empty()) {
        output += "<div class=\"quote-author\">" + escapeHtml(joinedText(authorParts, " · ")) + "</div>";
    }
    output += "</div>";
    return output;
}

std::string callout(const Summary::Callout& callout) {
    // Any kind other than accent gets the caution class.
    std::string output =
        callout.kind == Summary::Callout::Kind::accent ? "<aside class=\"box\">" : "<aside class=\"box caution\">";
    output += "<h4>";
    // The icon and title are only escaped; the paragraphs go through inlineText, so they can carry
    // bold.
    if (callout.icon) output += escapeHtml(*callout.icon) + " ";
    output += escapeHtml(callout.title) + "</h4>";
    for (const auto& paragraph : callout.paragraphs) output += "<p>" + inlineText(paragraph) + "</p>";
    output += "</aside>";
    return output;
}

// One metadata tile, its value above its label.
std::string tile(std::string_view value, std::string_view label) {
    return "<div><div class=\"meta-val\">" + escapeHtml(value) + "</div><div class=\"meta-lbl\">" + escapeHtml(label) +
           "</div></div>";
}

std::string header(const Transcript& transcript, const Summary* summary, const std::string& title,
                   const ExportOptions& options) {
    std::string output = "<header class=\"head\">";
    // The eyebrow line (the kind in upper case, then the date) appears only with includeHeader;
    // the title, tiles and participants are always written.
    if (options.includeHeader) {
        std::vector<std::string> parts;
        if (summary && !summary->kind.empty()) parts.push_back(uppercasedLocaleIndependent(summary->kind));
        parts.push_back(htmlDate(transcript.createdAt(), options.language));
        output += "<div class=\"eyebrow\">" + escapeHtml(joinedText(parts, " · ")) + "</div>";
    }
    output += "<h1>" + escapeHtml(title) + "</h1>";
    if (summary && !summary->subtitle.empty())
        output += "<p class=\"head-sub\">" + escapeHtml(summary->subtitle) + "</p>";

    // Counts the tiles so that the quote tile is added only when fewer than four come before it;
    // duration is always first. For example duration, 3 speakers, 5 sections and 2 tasks make four
    // tiles, so quotes are left out.
    int tiles = 0;
    output += "<div class=\"meta\">";
    output += tile(formatTimecode(transcript.durationSeconds()), text("длительность", "length", options));
    ++tiles;
    const int64_t speakerCount = transcript.speakerCount();
    // One speaker or none shows no speaker tile.
    if (speakerCount > 1) {
        output += tile(std::to_string(speakerCount), text("говорящих", "speakers", options));
        ++tiles;
    }
    if (summary && !summary->sections.empty()) {
        output += tile(std::to_string(summary->sections.size()), text("разделов", "sections", options));
        ++tiles;
    }
    if (summary) {
        std::size_t taskCount = 0;
        for (const auto& group : summary->checklist) taskCount += group.items.size();
        if (taskCount > 0) {
            output += tile(std::to_string(taskCount), text("задач", "tasks", options));
            ++tiles;
        }
        if (!summary->quotes.empty() && tiles < 4) {
            output += tile(std::to_string(summary->quotes.size()), text("цитат", "quotes", options));
        }
    }
    output += "</div>";

    std::vector<std::string> people;
    // Participant names are sorted by the byte order of their UTF-8 text, not by speaker
    // identifier; the source file name always follows, in monospace.
    if (!transcript.speakerNames().empty()) {
        std::vector<std::string> names;
        for (const auto& [identifier, name] : transcript.speakerNames()) names.push_back(name);
        std::sort(names.begin(), names.end());
        people.push_back("<b>" + text("Участники:", "Participants:", options) + "</b> " +
                         escapeHtml(joinedText(names, ", ")));
    }
    people.push_back("<span class=\"mono\">" + escapeHtml(transcript.sourceFileName()) + "</span>");
    output += "<div class=\"people\">";
    output += joinedText(people, " · ");
    output += "</div></header>";
    return output;
}

// Appends the section's elements, marking the quotes it shows.
void appendSection(std::vector<std::string>& elements, const Summary& summary, const Summary::Section& section,
                   std::vector<bool>& shownQuotes, const ExportOptions& options) {
    // A section with neither items nor body blocks writes nothing, not even its title.
    if (section.items.empty() && section.body.empty()) return;
    std::optional<double> start = section.startSeconds;
    // A section without its own start time takes the start of its first in-range quote block; with
    // no such quote its heading shows no time code.
    if (!start) {
        for (const auto& block : section.body) {
            if (block.kind() == Summary::Block::Kind::quote && quoteInRange(summary, block.quoteIndex())) {
                start = summary.quotes[static_cast<std::size_t>(block.quoteIndex())].startSeconds;
                break;
            }
        }
    }
    std::string head = "<section class=\"section\"><div class=\"section-head\"><h2>";
    if (section.icon) head += "<span class=\"ico\">" + escapeHtml(*section.icon) + "</span> ";
    head += escapeHtml(section.title) + "</h2>";
    if (options.includeTimecodes && start) head += "<span class=\"at\">" + formatTimecode(*start) + "</span>";
    head += "</div><div class=\"section-body\">";
    // The section's opening is pushed as its own element and closed by the last push, so the
    // joined page has line feeds between the section's parts.
    elements.push_back(std::move(head));
    if (!section.items.empty()) elements.push_back(items(section.items, options));
    for (const auto& block : section.body) {
        switch (block.kind()) {
            case Summary::Block::Kind::paragraph:
                elements.push_back("<p>" + inlineText(block.paragraph()) + "</p>");
                break;
            case Summary::Block::Kind::callout: elements.push_back(callout(block.callout())); break;
            case Summary::Block::Kind::quote:
                // Out-of-range quote blocks are dropped silently; shown ones are marked so that
                // appendSummary does not repeat them under Quotes.
                if (quoteInRange(summary, block.quoteIndex())) {
                    const auto index = static_cast<std::size_t>(block.quoteIndex());
                    elements.push_back(quote(summary.quotes[index], options));
                    shownQuotes[index] = true;
                }
                break;
        }
    }
    elements.push_back("</div></section>");
}

void appendSummary(std::vector<std::string>& elements, const Summary& summary, const ExportOptions& options) {
    // Page order: overview, tags, sections, checklist tasks, the quotes no section showed, then
    // the footer.
    if (!summary.overview.empty()) {
        elements.push_back("<section class=\"lead\"><div class=\"eyebrow\">" + text("Итог", "Summary", options) +
                           "</div><p>" + escapeHtml(summary.overview) + "</p></section>");
    }
    if (!summary.tags.empty()) {
        std::string tags = "<p class=\"tags\">";
        for (const auto& tag : summary.tags) tags += "<span class=\"tag\">" + escapeHtml(tag) + "</span>";
        elements.push_back(tags + "</p>");
    }
    std::vector<bool> shownQuotes(summary.quotes.size(), false);
    for (const auto& section : summary.sections) appendSection(elements, summary, section, shownQuotes, options);
    if (!summary.checklist.empty()) {
        elements.push_back("<section class=\"tasks\"><div class=\"section-head\"><h2>" +
                           text("Задачи", "Tasks", options) + "</h2></div>");
        for (const auto& group : summary.checklist) {
            elements.push_back("<div class=\"eyebrow tasks-group\">" + escapeHtml(group.title) + "</div>");
            for (const auto& item : group.items) {
                // Task text and rationale are only escaped, so "**" stays literal here, unlike in
                // section prose.
                std::string task =
                    "<div class=\"task\"><div class=\"mark\"></div><div><b>" + escapeHtml(item.text) + "</b>";
                if (item.rationale) task += "<span>" + escapeHtml(*item.rationale) + "</span>";
                elements.push_back(task + "</div></div>");
            }
        }
        elements.push_back("</section>");
    }
    // The Quotes heading appears only when at least one quote was not shown in a section; with no
    // quotes the vector is empty and nothing is added.
    if (std::find(shownQuotes.begin(), shownQuotes.end(), false) != shownQuotes.end()) {
        elements.push_back("<h2>" + text("Цитаты", "Quotes", options) + "</h2>");
        for (std::size_t index = 0; index < summary.quotes.size(); ++index) {
            if (!shownQuotes[index]) elements.push_back(quote(summary.quotes[index], options));
        }
    }
    // The footer is written whenever a summary is included, even when all its parts are empty.
    elements.push_back("<div class=\"doc-footer\">" +
                       text("Лорвейн · распознано офлайн · конспект собран языковой моделью, цитаты сверены со словами "
                            "записи",
                            "Lorvane · transcribed offline · the summary is written by a language model, the quotes "
                            "are checked against the recording",
                            options) +
                       "</div>");
}

std::string transcriptSection(const Transcript& transcript, const ExportOptions& options) {
    std::string output = "<h2 class=\"page-break\">" + text("Расшифровка", "Transcript", options) + "</h2>";
    const auto& readable = transcript.readable();
    // The readable text is used only when it is asked for and non-empty; otherwise the segments
    // are written, even with preferReadable set.
    if (options.preferReadable && readable && !readable->text.empty()) {
        const std::string_view readableText = readable->text;
        std::size_t position = 0;
        // Splits on blank lines: each non-empty piece becomes a paragraph, and single line feeds
        // stay inside it. For example "a\n\n\n\nb" gives the pieces "a", "" and "b", so two
        // paragraphs.
        while (position <= readableText.size()) {
            std::size_t end = readableText.find("\n\n", position);
            if (end == std::string_view::npos) end = readableText.size();
            const std::string_view piece = readableText.substr(position, end - position);
            if (!piece.empty()) {
                output += "<p class=\"speech\">";
                appendEscapedHtml(output, piece);
                output += "</p>";
            }
            // When end is the text size, position passes the size and the loop stops; for a text
            // ending in "\n\n", one more round yields an empty piece and then stops.
            position = end + 2;
        }
        return output;
    }
    for (const auto& segment : transcript.segments()) {
        output += "<p class=\"speech\">";
        if (options.includeTimecodes) {
            output += "<span class=\"tc\">" + formatTimecode(segment.startSeconds()) + "</span> ";
        }
        // A segment without a speaker id gets no name; a named one gets the display name in bold
        // followed by a period, as in "<b>Speaker.</b> ".
        if (options.includeSpeakers && segment.speakerId) {
            output += "<b>";
            appendEscapedHtml(output, transcript.displayName(*segment.speakerId));
            output += ".</b> ";
        }
        appendEscapedHtml(output, segment.text());
        output += "</p>";
    }
    return output;
}

}  // namespace

std::string html(const Transcript& transcript, const ExportOptions& options) {
    const auto& structured = transcript.structuredSummary();
    // A null summary stands both for includeSummary being off and for a missing structured
    // summary; every helper below checks for it.
    const Summary* summary = options.includeSummary && structured ? &*structured : nullptr;
    std::string title;
    // The title comes from the summary title, else from options.title, else from the source file
    // name; an empty summary title with no option falls back to the file name.
    if (summary && !summary->title.empty()) {
        title = summary->title;
    } else if (options.title) {
        title = *options.title;
    } else {
        title = transcript.sourceFileName();
    }

    std::vector<std::string> elements;
    elements.push_back(header(transcript, summary, title, options));
    if (summary) appendSummary(elements, *summary, options);
    // includeTranscript alone decides whether the transcript section appears; includeSpeakers and
    // includeTimecodes only shape its lines.
    if (options.includeTranscript) elements.push_back(transcriptSection(transcript, options));

    // The same title goes into both the page's title element and its h1.
    return document(title, joinedText(elements, "\n"));
}

}  // namespace lorvane::TranscriptExporter
