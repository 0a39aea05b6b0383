/*
 * Turns a record's summary into a SummaryPresentation. make prefers a non-empty structured
 * summary, turning each section into a block of pieces (from its body) or of points and actions
 * (from its items). Otherwise it builds three fixed blocks from the flat summary's lists. Points
 * without their own time take the start of the best-matching quote from QuoteTimes, a word index
 * over the quotes built at most once per make. plainText flattens the presentation into
 * newline-joined lines, and Piece::id keys each piece by its content.
 */
#include "Lorvane/App/Model/SummaryPresentation.h"

#include "LorvaneCore/Library/TranscriptRecord.h"
#include "LorvaneCore/Shared/Timecode.h"
#include "LorvaneCore/Text/UnicodeText.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <unicode/utf8.h>

namespace lorvane {

namespace {

using Summary = StructuredSummary;

std::string_view pickedText(InterfaceLanguage language, std::string_view russian, std::string_view english) {
    return language == InterfaceLanguage::english ? english : russian;
}

// The shortest decimal that reads back as the same double, with ".0" for a whole number.
std::string roundTripDecimal(double value) {
    std::array<char, 64> buffer{};
    // to_chars without a precision writes the shortest text that reads back to the same double,
    // which fits easily in 64 characters.
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    std::string text(buffer.data(), result.ptr);
    // A whole number gets ".0": 12 gives "12.0". "12.5", "1e+300", "inf" and "nan" are left as
    // they are.
    if (text.find_first_of(".e") == std::string::npos && text.find("inf") == std::string::npos &&
        text.find("nan") == std::string::npos)
        text += ".0";
    return text;
}

std::optional<SummaryPresentation::Block> block(const Summary::Section& section,
                                                const std::vector<Summary::Quote>& quotes,
                                                std::optional<QuoteTimes>& quoteTimes) {
    using Presentation = SummaryPresentation;
    // Ids are random, so making the same record twice gives different block ids.
    Presentation::Block result{.id = platform::UUID::random(), .title = section.title};
    // A non-empty body wins, and the section's items are then ignored.
    if (!section.body.empty()) {
        for (const Summary::Block& element : section.body) {
            switch (element.kind()) {
                case Summary::Block::Kind::paragraph:
                    result.pieces.push_back(Presentation::Piece::paragraph(element.paragraph()));
                    break;
                case Summary::Block::Kind::callout:
                    result.pieces.push_back(Presentation::Piece::callout(element.callout()));
                    break;
                case Summary::Block::Kind::quote: {
                    const int64_t index = element.quoteIndex();
                    // A negative or out-of-range quote index drops that element silently.
                    if (index >= 0 && static_cast<uint64_t>(index) < quotes.size())
                        result.pieces.push_back(Presentation::Piece::quote(quotes[static_cast<size_t>(index)]));
                    break;
                }
            }
        }
        // A body whose elements were all dropped yields no block.
        if (result.pieces.empty()) return std::nullopt;
        result.icon = section.icon;
        result.seconds = section.startSeconds;
        // Without the section's own start, the block takes the start of its first quote piece, if
        // any.
        if (!result.seconds)
            for (const Presentation::Piece& piece : result.pieces)
                if (piece.kind() == Presentation::Piece::Kind::quote) {
                    result.seconds = piece.quoteValue().startSeconds;
                    break;
                }
        return result;
    }
    if (section.items.empty()) return std::nullopt;
    // One item with a non-empty assignee or due date turns every item of the section into an
    // action, including items that have neither.
    const bool assigned =
        std::any_of(section.items.begin(), section.items.end(), [](const Summary::Section::Item& item) {
            return (item.assignee && !item.assignee->empty()) || (item.due && !item.due->empty());
        });
    for (const Summary::Section::Item& item : section.items) {
        if (assigned) {
            result.actions.push_back(Presentation::action(item.text, item.assignee, item.due));
            continue;
        }
        // The item's own time comes first; only without it is the quote index consulted.
        std::optional<double> seconds = item.startSeconds;
        if (!seconds) {
            // The index is built on first need and then reused through the reference for later
            // sections of the same make.
            if (!quoteTimes) quoteTimes.emplace(quotes);
            seconds = quoteTimes->seconds(item.text);
        }
        result.points.push_back({platform::UUID::random(), seconds, item.text});
    }
    return result;
}

std::vector<SummaryPresentation::Point> untimedPoints(const std::vector<std::string>& texts) {
    std::vector<SummaryPresentation::Point> points;
    // Flat-summary points never carry a time.
    for (const std::string& text : texts) points.push_back({platform::UUID::random(), std::nullopt, text});
    return points;
}

void appendPieceLines(const SummaryPresentation::Piece& piece, InterfaceLanguage language,
                      std::vector<std::string>& lines) {
    using Kind = SummaryPresentation::Piece::Kind;
    switch (piece.kind()) {
        case Kind::paragraph: lines.push_back(piece.paragraphText()); break;
        case Kind::callout: {
            const Summary::Callout& callout = piece.calloutValue();
            if (!callout.title.empty()) lines.push_back(callout.title);
            for (const std::string& paragraph : callout.paragraphs) lines.push_back(paragraph);
            break;
        }
        case Kind::quote: {
            const Summary::Quote& quote = piece.quoteValue();
            // The quote gets guillemets in Russian and curly quotes in English. It is followed by
            // " — speaker" when a speaker is known and then ", " with the timecode.
            std::string line(pickedText(language, "«", "“"));
            line += quote.display();
            line += pickedText(language, "»", "”");
            if (quote.speaker) line += " — " + *quote.speaker;
            line += ", " + formatTimecode(quote.startSeconds);
            lines.push_back(std::move(line));
            break;
        }
    }
}

}  // namespace

std::string SummaryPresentation::Piece::id() const {
    switch (kind()) {
        // Paragraph ids use only the first 40 characters, so two paragraphs with the same opening
        // share an id. Quote ids use the start time: 61 gives "q:61.0".
        case Kind::paragraph: return "p:" + characterPrefix(paragraphText(), 40);
        case Kind::callout: return "c:" + calloutValue().title;
        case Kind::quote: return "q:" + roundTripDecimal(quoteValue().startSeconds);
    }
    return {};
}

std::optional<SummaryPresentation> SummaryPresentation::make(const TranscriptRecord& record,
                                                             InterfaceLanguage language) {
    const Transcript& transcript = record.transcript;
    SummaryPresentation presentation;
    presentation.language = language;
    // speakerCount stays unset for transcripts without speakers.
    if (transcript.hasSpeakers()) presentation.speakerCount = transcript.speakerCount();

    // A structured summary that isEmpty falls through to the flat one.
    if (const auto& summary = transcript.structuredSummary(); summary && !summary->isEmpty()) {
        presentation.headline =
            summary->title.empty() ? headlineOf(summary->overview, transcript.sourceFileName()) : summary->title;
        // With a subtitle, the subtitle is the abstract and the overview becomes the intro.
        // Without one, the overview is the abstract and there is no intro.
        if (!summary->subtitle.empty()) {
            presentation.abstract = summary->subtitle;
            if (!summary->overview.empty()) presentation.intro = summary->overview;
        } else {
            presentation.abstract = summary->overview;
        }
        std::optional<QuoteTimes> quoteTimes;
        for (const Summary::Section& section : summary->sections)
            if (auto made = block(section, summary->quotes, quoteTimes))
                presentation.blocks.push_back(std::move(*made));
        presentation.tags = summary->tags;
        presentation.checklist = summary->checklist;
        return presentation;
    }

    const auto& flat = transcript.summary();
    // No flat summary, or an empty one, means no presentation at all.
    if (!flat || flat->isEmpty()) return std::nullopt;
    presentation.headline = headlineOf(flat->overview, transcript.sourceFileName());
    presentation.abstract = flat->overview;
    // The flat summary maps onto three fixed blocks: key points become decisions, action items
    // become actions with no assignee or date, and open questions become points.
    Block decided{.id = platform::UUID::random(), .title = std::string(pickedText(language, "Решили", "Decided"))};
    decided.points = untimedPoints(flat->keyPoints);
    Block assigned{.id = platform::UUID::random(),
                   .title = std::string(pickedText(language, "Кто что делает", "Who does what"))};
    for (const std::string& item : flat->actionItems)
        assigned.actions.push_back(action(item, std::nullopt, std::nullopt));
    Block open{.id = platform::UUID::random(),
               .title = std::string(pickedText(language, "Осталось открытым", "Still open"))};
    open.points = untimedPoints(flat->openQuestions);
    // Only blocks with content are kept, in this fixed order.
    for (Block* candidate : {&decided, &assigned, &open})
        if (candidate->hasContent()) presentation.blocks.push_back(std::move(*candidate));
    return presentation;
}

std::string SummaryPresentation::plainText() const {
    // Headline, blank line and abstract always come first, even when the abstract is empty.
    std::vector<std::string> lines = {headline, "", abstract};
    for (const Block& block : blocks) {
        if (!block.hasContent()) continue;
        lines.emplace_back();
        // Each block is set off by a blank line and its upper-cased title.
        lines.push_back(uppercasedLocaleIndependent(block.title));
        for (const Point& point : block.points)
            lines.push_back("— " + (point.seconds ? formatTimecode(*point.seconds) + "  " : std::string()) +
                            point.text);
        for (const Action& action : block.actions)
            lines.push_back("— " + (action.assignee ? *action.assignee + ": " : std::string()) + action.text +
                            (action.deadline ? " (" + *action.deadline + ")" : std::string()));
        for (const Piece& piece : block.pieces) appendPieceLines(piece, language, lines);
    }
    std::string text;
    // Lines are joined with '\n', with no newline at the end.
    for (size_t index = 0; index < lines.size(); ++index) {
        if (index > 0) text += '\n';
        text += lines[index];
    }
    return text;
}

SummaryPresentation::Action SummaryPresentation::action(std::string_view text,
                                                        const std::optional<std::string>& assignee,
                                                        const std::optional<std::string>& due) {
    Action result{.id = platform::UUID::random(), .text = std::string(text)};
    if (assignee) {
        std::string trimmed = trimmedWhitespaceAndNewlines(*assignee);
        // An assignee that is only whitespace is dropped.
        if (!trimmed.empty()) result.assignee = std::move(trimmed);
    }
    // A given due date is used as it is, and the text is not searched for one.
    if (due && !due->empty()) {
        result.deadline = *due;
        return result;
    }
    static constexpr std::string_view markers[] = {", до ", " — до ", " – до ", "; до "};
    for (const std::string_view marker : markers) {
        // Markers are tried in this order, each at its last occurrence. The first one whose tail
        // trims to 1–24 characters is used. "Send the draft, до пятницы" becomes the text "Send
        // the draft" with the deadline "до пятницы".
        const size_t at = text.rfind(marker);
        if (at == std::string_view::npos) continue;
        const std::string tail = trimmedWhitespaceAndNewlines(text.substr(at + marker.size()));
        // A longer tail is treated as part of the text, and the next marker is tried.
        if (tail.empty() || characterCount(tail) > 24) continue;
        result.text = std::string(text.substr(0, at));
        result.deadline = "до " + tail;
        break;
    }
    return result;
}

// Empty text gives the fallback. If the first terminator comes after at least 12 characters, the
// text before it is the headline: "The budget is approved. Next" gives "The budget is approved".
// Otherwise the whole text is used when under 91 characters, else its first 88 characters plus an
// ellipsis.
std::string SummaryPresentation::headlineOf(std::string_view text, const std::string& fallback) {
    const std::string trimmed = trimmedWhitespaceAndNewlines(text);
    if (trimmed.empty()) return fallback;
    size_t headLength = 0;
    for (const std::string_view character : splitIntoCharacters(trimmed)) {
        if (character == "." || character == "!" || character == "?") {
            if (headLength >= 12) return trimmed.substr(0, static_cast<size_t>(character.data() - trimmed.data()));
            // A terminator within the first 11 characters, as in "Ok. Then…", stops the search,
            // and the length rule decides.
            break;
        }
        ++headLength;
    }
    if (characterCount(trimmed) < 91) return trimmed;
    return characterPrefix(trimmed, 88) + "…";
}

// Lowercases the text and splits it on every code point that is not a letter, mark or number,
// malformed bytes included. It keeps pieces of more than four characters, duplicates included.
// "The budget was cut" gives only "budget".
std::vector<std::string> significantWords(std::string_view text) {
    const std::string lowered = lowercasedLocaleIndependent(text);
    std::vector<std::string> words;
    const auto* bytes = reinterpret_cast<const uint8_t*>(lowered.data());
    const int32_t length = static_cast<int32_t>(lowered.size());
    int32_t start = 0;
    size_t pieceCharacters = 0;
    const auto close = [&](int32_t end) {
        if (pieceCharacters > 4) {
            const std::string_view piece(lowered.data() + start, static_cast<size_t>(end - start));
            if (characterCount(piece) > 4) words.emplace_back(piece);
        }
        pieceCharacters = 0;
    };
    for (int32_t offset = 0; offset < length;) {
        const int32_t at = offset;
        UChar32 codePoint = 0;
        // U8_NEXT advances offset past one code point and gives a negative value for malformed
        // bytes, which then acts as a separator.
        U8_NEXT(bytes, offset, length, codePoint);
        if (codePoint < 0 || !isLetterMarkOrNumber(static_cast<char32_t>(codePoint))) {
            close(at);
            // The next piece starts just after the separator, whatever its byte length.
            start = offset;
        } else {
            ++pieceCharacters;
        }
    }
    close(length);
    return words;
}

QuoteTimes::QuoteTimes(const std::vector<StructuredSummary::Quote>& quotes) : quotes_(quotes) {
    // found_ is a per-quote scratch counter. It must be all zero whenever seconds() is entered,
    // and seconds() restores that before it returns.
    wordCounts_.resize(quotes.size(), 0);
    found_.assign(quotes.size(), 0);
    std::vector<std::pair<std::string, Occurrence>> entries;
    for (size_t quote = 0; quote < quotes.size(); ++quote) {
        std::vector<std::string> words = significantWords(quotes[quote].text);
        // The word count includes duplicates and is the denominator of a quote's score.
        wordCounts_[quote] = words.size();
        std::sort(words.begin(), words.end());
        for (size_t first = 0; first < words.size();) {
            size_t last = first;
            while (last < words.size() && words[last] == words[first]) ++last;
            entries.push_back({std::move(words[first]), {quote, last - first}});
            first = last;
        }
    }
    // The stable sort keeps each word's occurrences in quote order, so index_ ends up sorted by
    // word with ascending quote numbers.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [word, occurrence] : entries) {
        if (index_.empty() || index_.back().first != word) index_.push_back({std::move(word), {}});
        index_.back().second.push_back(occurrence);
    }
}

std::optional<double> QuoteTimes::seconds(std::string_view point) const {
    // Without quotes, or without significant words in the point, there is no time.
    if (quotes_.empty()) return std::nullopt;
    std::vector<std::string> words = significantWords(point);
    if (words.empty()) return std::nullopt;
    std::sort(words.begin(), words.end());
    // The point's words are deduplicated, so a repeated point word counts once, while a quote word
    // adds all its copies through its count.
    words.erase(std::unique(words.begin(), words.end()), words.end());
    // How many of each quote's words the point holds.
    std::vector<size_t>& found = found_;
    // Both scratch vectors are members shared across calls: found_ starts all zero and touched_
    // starts empty.
    std::vector<size_t>& touched = touched_;
    for (const std::string& word : words) {
        // index_ is sorted by word, so a binary search finds each word's entry.
        const auto entry = std::lower_bound(index_.begin(), index_.end(), word,
                                            [](const auto& item, const std::string& key) { return item.first < key; });
        if (entry == index_.end() || entry->first != word) continue;
        for (const Occurrence& occurrence : entry->second) {
            // A quote's first hit records it in touched, so only scored quotes are visited below.
            if (found[occurrence.quote] == 0) touched.push_back(occurrence.quote);
            found[occurrence.quote] += occurrence.count;
        }
    }
    // In list order, so that the earliest of equal scores stays.
    if (touched.size() * 8 > quotes_.size()) {
        touched.clear();
        for (size_t quote = 0; quote < quotes_.size(); ++quote)
            if (found[quote] > 0) touched.push_back(quote);
    } else {
        std::sort(touched.begin(), touched.end());
    }
    std::optional<size_t> best;
    double bestScore = 0;
    for (const size_t quote : touched) {
        // wordCounts_ is nonzero here because a found word implies the quote has one. With 6 quote
        // words, 2 found gives 0.33, below the 0.34 floor, while 3 found gives 0.5.
        const double score = static_cast<double>(found[quote]) / static_cast<double>(wordCounts_[quote]);
        // Resetting here restores found_ to all zero for the next call.
        found[quote] = 0;
        // The strict > keeps the earliest quote among equal scores.
        if (score >= 0.34 && (!best || score > bestScore)) {
            best = quote;
            bestScore = score;
        }
    }
    // touched is emptied so the next call starts with it empty.
    touched.clear();
    if (!best) return std::nullopt;
    return quotes_[*best].startSeconds;
}

}  // namespace lorvane
