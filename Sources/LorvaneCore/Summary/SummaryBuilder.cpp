/*
 * Builds a StructuredSummary from a transcript by asking the language model, either in one request
 * or in parts followed by a merge request. build assembles the prompt from the template's system
 * prompt, the block exclusions of a thematic template, the speaker-name request and the profile
 * fragment. It numbers the paragraphs with numberedText and sends them through client.complete, or
 * through buildInTwoPasses when they are too long. The answer is parsed by SummaryAnswer::parse
 * and its quotes are filtered by QuoteVerification; each section's quote blocks are then remapped
 * to the kept quotes before the summary is filled and one log line is written. Paragraph numbers
 * in the answer become times through the same segments vector used for numbering, so the two must
 * stay in step.
 */
#include "LorvaneCore/Summary/SummaryBuilder.h"

#include "LorvaneCore/LLM/LLMClient.h"
#include "LorvaneCore/LLM/LLMError.h"
#include "LorvaneCore/Language/InterfaceLanguage.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Summary/Detail/AllAtOnce.h"
#include "LorvaneCore/Summary/QuoteVerification.h"
#include "LorvaneCore/Summary/SummaryAnswer.h"
#include "LorvaneCore/Summary/SummaryBlocks.h"
#include "LorvaneCore/Text/TextJoining.h"
#include "LorvaneCore/Text/UnicodeText.h"

#include <chrono>
#include <set>

namespace lorvane {

namespace {

using Section = StructuredSummary::Section;
using Block = StructuredSummary::Block;

// Builds the log line. Each section gets a count: its items for the rubric layout, its body blocks
// otherwise. The line then gives the kept quotes out of rawQuotes, the checklist size when there
// is one, and the accepted names as sorted "id — name" entries. Example: sections A with 3 and B
// with 0, 2 of 5 quotes, no checklist and no names give "Конспект «T»: A — 3, B — 0, цитат 2 из
// 5".
std::string summaryLine(const SummaryTemplate& summaryTemplate, const StructuredSummary& summary, size_t rawQuotes,
                        const std::map<std::string, std::string>& names) {
    std::vector<std::string> sections;
    for (const Section& section : summary.sections) {
        const size_t count =
            summaryTemplate.layout() == SummaryTemplate::Layout::rubrics ? section.items.size() : section.body.size();
        sections.push_back(section.title + " — " + std::to_string(count));
    }
    std::string line = "Конспект «" + summaryTemplate.title() + "»: " + joinedText(sections, ", ") + ", цитат " +
                       std::to_string(summary.quotes.size()) + " из " + std::to_string(rawQuotes);
    if (!summary.checklist.empty()) line += ", чек-лист " + std::to_string(summary.checklist.size());
    if (!names.empty()) {
        std::vector<std::string> entries;
        for (const auto& [id, name] : names) entries.push_back(id + " — " + name);
        std::sort(entries.begin(), entries.end());
        line += ", имена: " + joinedText(entries, ", ");
    }
    return line;
}

}  // namespace

// Indices start at 0 and equal positions in segments, which secondsOfParagraph in build relies on.
// A label is written only when the speaker id differs from the last labelled one. A segment
// without a speaker neither writes a label nor resets lastSpeaker, so speakers A, none, A label A
// only once. Example: speakers A, A, B give "[0] <A's name>: x\n\n[1] y\n\n[2] <B's name>: z".
std::string SummaryBuilder::numberedText(const std::vector<TranscriptSegment>& segments, const Transcript& transcript) {
    std::string text;
    std::optional<std::string> lastSpeaker;
    for (size_t n = 0; n < segments.size(); ++n) {
        const TranscriptSegment& segment = segments[n];
        if (n > 0) text += "\n\n";
        text += "[" + std::to_string(n) + "] ";
        if (segment.speakerId && segment.speakerId != lastSpeaker) {
            text += transcript.displayName(*segment.speakerId) + ": ";
            lastSpeaker = segment.speakerId;
        }
        // The polished text wins when present; otherwise the segment's raw text is used.
        text += segment.polishedText ? *segment.polishedText : segment.text();
    }
    return text;
}

// Distinct speaker ids come from the transcript's speaker spans and are sorted by std::set. With
// fewer than two ids, nothing is added to the prompt. Otherwise the request lists the ids and a
// JSON skeleton mapping each id to null; for example, ids S1 and S2 give {"S1": null, "S2": null}.
// The model is told to replace null only with a name actually spoken in the recording.
std::string SummaryBuilder::speakersPrompt(const Transcript& transcript) {
    std::set<std::string> distinct;
    for (const auto& span : transcript.speakers()) distinct.insert(span.speakerId);
    if (distinct.size() < 2) return {};
    const std::vector<std::string> ids(distinct.begin(), distinct.end());
    std::vector<std::string> skeleton;
    for (const auto& id : ids) skeleton.push_back("\"" + id + "\": null");
    return "\n\nВ тексте говорящие помечены как " + joinedText(ids, ", ") +
           ". Добавь в ответ поле \"speakers\" — объект вида {" + joinedText(skeleton, ", ") +
           "}, где вместо null стоит имя человека, ЕСЛИ оно прозвучало в записи (к нему обратились, он "
           "представился, его назвали). Имя в той форме, в какой его называют: «Светлана», «Марк Петрович». Не "
           "угадывай и не выдумывай: не уверен — оставь null. Роль вместо имени («заказчик», «клиент») не подходит "
           "— это не имя.";
}

// Walks the pieces between "\n\n" separators, counting characters with characterCount rather than
// bytes. Before a piece is appended, a non-empty part whose count plus the piece would pass limit
// is flushed, so a single piece longer than limit stands alone. Earlier separators add 2 to the
// count, but the separator about to be added is not in the test. Example: limit 10 and pieces of
// 4, 4, 4 give parts "aaaa\n\nbbbb" (count 10) and "cccc".
std::vector<std::string> SummaryBuilder::split(const std::string& text, size_t limit) {
    std::vector<std::string> parts;
    std::string current;
    size_t currentCount = 0;
    size_t start = 0;
    while (true) {
        const size_t end = text.find("\n\n", start);
        const std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const size_t pieceCount = characterCount(piece);
        if (!current.empty() && currentCount + pieceCount > limit) {
            parts.push_back(std::move(current));
            current.clear();
            currentCount = 0;
        }
        if (!current.empty()) {
            current += "\n\n";
            currentCount += 2;
        }
        current += piece;
        currentCount += pieceCount;
        if (end == std::string::npos) break;
        // Skips both separator characters so the next piece starts after them.
        start = end + 2;
    }
    // The last part is kept only when non-empty, so an empty text gives an empty vector.
    if (!current.empty()) parts.push_back(std::move(current));
    return parts;
}

// Paragraph numbers are assigned before splitting, so they stay global across the parts and the
// merge can keep them. Each part's request is the prompt plus its 1-based position out of n and an
// instruction to analyse only that part. The answers are joined with "---" separators and sent to
// a merge request, which asks for one object of the same JSON form with the quotes kept as they
// are.
std::string SummaryBuilder::buildInTwoPasses(const std::string& numbered, const std::string& prompt,
                                             const LLMClient& client, std::stop_token stop) {
    const std::vector<std::string> parts = split(numbered, charactersPerRequest);
    const size_t n = parts.size();
    log("Конспект: запись длинная, разбираю " + std::to_string(n) + " " +
        pluralizeRU(static_cast<int64_t>(n), "часть", "части", "частей"));
    // Sized up front so the callback for part i writes only answers[i]; the merge input keeps part
    // order.
    std::vector<std::string> answers(n);
    detail::runAllAtOnce(n, stop, [&](size_t i, std::stop_token partStop) {
        const std::string system = prompt + "\n\nЭто часть " + std::to_string(i + 1) + " из " + std::to_string(n) +
                                   ". Разбери только её; общее описание всей записи не пиши.";
        answers[i] = client.complete(system, parts[i], temperature, partStop);
    });
    const std::string mergeSystem =
        prompt +
        "\n\nТебе дают несколько разборов частей одной записи в том же формате JSON. Сведи их в один объект того же "
        "вида: объедини списки, убери повторы и противоречия, напиши общее описание записи целиком. Цитаты сохрани "
        "как есть, вместе с номерами абзацев.";
    return client.complete(mergeSystem, joinedText(answers, "\n\n---\n\n"), temperature, stop);
}

// The segments are copied once here and serve both the numbered text and the time lookup. The
// steps run in order: prompt, request, parse, quote filtering, section remap, then assembly.
SummaryBuilder::Built SummaryBuilder::build(const Transcript& transcript, const SummaryTemplate& summaryTemplate,
                                            const UserProfile& profile, const std::vector<GlossaryTerm>& glossary,
                                            SummaryBlocks blocks, const LLMClient& client, const std::string& model,
                                            std::stop_token stop) {
    const std::vector<TranscriptSegment> segments = transcript.segments();
    // An empty transcript throws before any request is sent.
    if (segments.empty()) throw LLMError::malformedResponse("в записи нет текста");

    std::string prompt = summaryTemplate.systemPrompt();
    // The exclusion prompt is added only for the thematic layout; rubric templates ignore blocks.
    if (summaryTemplate.layout() == SummaryTemplate::Layout::thematic) prompt += blocks.exclusionPrompt();
    prompt += speakersPrompt(transcript);
    prompt += profile.promptFragment(glossary);

    const std::string numbered = numberedText(segments, transcript);
    // Length is counted in characters; a text of exactly charactersPerRequest still goes in one
    // request.
    const std::string answer = characterCount(numbered) <= charactersPerRequest
                                   ? client.complete(prompt, numbered, temperature, stop)
                                   : buildInTwoPasses(numbered, prompt, client, stop);

    // Maps a paragraph number from the answer to the start of that segment's first word. A
    // negative or out-of-range number, or a segment without words, gives nullopt. Example: with 3
    // segments, 3 gives nullopt.
    const auto secondsOfParagraph = [&segments](int64_t n) -> std::optional<double> {
        if (n < 0 || n >= static_cast<int64_t>(segments.size())) return std::nullopt;
        const TranscriptSegment& segment = segments[static_cast<size_t>(n)];
        if (segment.words.empty()) return std::nullopt;
        return segment.words.front().startSeconds;
    };
    // The parser gets the mapper so paragraph numbers in the answer can become times while
    // reading.
    auto parsed = SummaryAnswer::parse(answer, summaryTemplate, secondsOfParagraph);
    if (!parsed) throw LLMError::malformedResponse("ожидался JSON с полями overview и разделами шаблона");

    // Names are accepted even when quotes are not wanted, because they go into Built and are used
    // to sign the quotes.
    const auto names = QuoteVerification::acceptedNames(parsed->speakerNames, transcript);
    // A template that does not want quotes keeps none, so every quote block below is dropped.
    const auto verified = summaryTemplate.wantsQuotes() ? QuoteVerification::verified(parsed->quotes, transcript)
                                                        : std::vector<QuoteVerification::Verified>{};
    std::vector<StructuredSummary::Quote> quotes;
    // Maps each kept quote's index in the model's list (entry.source) to its position in quotes.
    // Example: model quotes 0, 1 and 2 with quote 1 rejected give {0→0, 2→1}.
    std::map<int64_t, int64_t> positionOfSource;
    for (const auto& entry : verified) {
        positionOfSource[static_cast<int64_t>(entry.source)] = static_cast<int64_t>(quotes.size());
        quotes.push_back(entry.quote);
    }
    // The kept quotes are polished through the client and then signed with the accepted names.
    quotes = QuoteVerification::signedWithNames(QuoteVerification::polished(std::move(quotes), client, stop), names);

    std::vector<Section> sections = std::move(parsed->sections);
    for (size_t i = 0; i < sections.size(); ++i) {
        std::vector<Block> body;
        // Non-quote blocks keep their order. A quote block is rewritten to its new position, or
        // dropped when its source quote was not kept.
        for (Block& block : sections[i].body) {
            if (block.kind() != Block::Kind::quote) {
                body.push_back(std::move(block));
            } else if (auto found = positionOfSource.find(block.quoteIndex()); found != positionOfSource.end()) {
                body.push_back(Block::makeQuote(found->second));
            }
        }
        sections[i].body = std::move(body);
        // Read at the same index as the section. A section without a paragraph number, or with one
        // out of range, gets no start time.
        const auto& paragraph = parsed->sectionParagraphs[i];
        sections[i].startSeconds = paragraph ? secondsOfParagraph(*paragraph) : std::nullopt;
    }

    StructuredSummary summary;
    summary.templateID = summaryTemplate.id();
    summary.templateTitle = summaryTemplate.title();
    summary.model = model;
    summary.promptVersion = summaryTemplate.promptVersion();
    // Stamped after the model calls, so it is the time the summary was assembled.
    summary.createdAt = std::chrono::system_clock::now();
    summary.overview = std::move(parsed->overview);
    summary.sections = std::move(sections);
    summary.quotes = std::move(quotes);
    summary.title = std::move(parsed->title);
    summary.subtitle = std::move(parsed->subtitle);
    summary.tags = std::move(parsed->tags);
    summary.checklist = std::move(parsed->checklist);
    summary.kind = std::move(parsed->kind);
    // Passes the model's quote count from before verification, so the log line shows kept versus
    // offered.
    log(summaryLine(summaryTemplate, summary, parsed->quotes.size(), names));
    return Built{std::move(summary), names};
}

}  // namespace lorvane
