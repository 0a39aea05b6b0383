/*
 * Checks the model's quotes against the transcript and prepares them for display. verified turns
 * each quote into normalized tokens and tries the segment at the quote's paragraph number, then
 * its two neighbours. For each segment, locate slides the tokens over the segment's normalized
 * words, and the first equal run is rebuilt from the transcript's own word texts, range, start
 * time and speaker display name. polished sends the surviving quotes in one request and attaches
 * the answer's wordings only when their count matches. acceptedNames filters the speaker names the
 * model proposed, and signedWithNames applies a name map to the quote speakers.
 */
#include "LorvaneCore/Summary/QuoteVerification.h"

#include "LorvaneCore/LLM/LLMClient.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Text/ComparisonForm.h"
#include "LorvaneCore/Text/TextJoining.h"
#include "LorvaneCore/Text/UnicodeText.h"
#include "Platform/LocalizedDescription.h"

#include <algorithm>
#include <limits>
#include <set>

namespace lorvane {

namespace {

// A quote must normalize to at least this many tokens to be looked up; shorter ones are skipped
// without the not-found log line.
constexpr size_t MINIMUM_QUOTE_TOKENS = 3;
constexpr size_t LOGGED_CHARACTERS = 40;
constexpr size_t LONGEST_NAME = 40;

// The name is lowercased before lookup, so only its lowercased form has to equal an entry of the
// set.
bool isPlaceholderName(const std::string& name) {
    static const std::set<std::string> placeholders = {"null", "nil", "none", "неизвестно", "unknown", "-", "—"};
    return placeholders.count(lowercasedLocaleIndependent(name)) != 0;
}

}  // namespace

// comparisonWords may yield several pieces for one word; they are concatenated with no separator,
// so each transcript word gives exactly one string (possibly empty) and word positions stay
// one-to-one.
std::string QuoteVerification::normalizedWord(std::string_view word) { return joinedText(comparisonWords(word), ""); }

// Splits only at plain spaces. For example, "да  ATS" gives the pieces "да", "" and "ATS", and the
// empty piece from the double space is dropped after normalizing.
std::vector<std::string> QuoteVerification::normalized(std::string_view text) {
    std::vector<std::string> tokens;
    size_t start = 0;
    // The loop runs while start <= size, so the piece after the last space is still read; start
    // then becomes size + 1 and the loop ends. An empty text yields one empty piece and no tokens.
    while (start <= text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string_view::npos) end = text.size();
        std::string token = normalizedWord(text.substr(start, end - start));
        if (!token.empty()) tokens.push_back(std::move(token));
        start = end + 1;
    }
    return tokens;
}

std::optional<StructuredSummary::Quote> QuoteVerification::locate(const std::vector<std::string>& tokens,
                                                                  const TranscriptSegment& segment,
                                                                  const Transcript& transcript) {
    // Segment words are normalized the same way as the quote. A word whose normal form is empty
    // still takes a position and never equals a token, so a quote cannot match across it.
    std::vector<std::string> words;
    words.reserve(segment.words.size());
    for (const auto& word : segment.words) words.push_back(normalizedWord(word.text));
    const size_t count = tokens.size();
    if (count == 0 || words.size() < count) return std::nullopt;
    // The first full match wins. For example, 3 tokens in a 5-word segment try offsets 0, 1 and 2.
    for (size_t i = 0; i + count <= words.size(); ++i) {
        if (!std::equal(tokens.begin(), tokens.end(), words.begin() + static_cast<std::ptrdiff_t>(i))) continue;
        // The in-segment offset becomes an absolute transcript word index, and last is inclusive.
        // For example, a segment starting at word 120 with a 3-token match at i = 2 gives first
        // 122 and last 124. This requires segment.words to line up with the transcript's words
        // from wordRange.first().
        const int64_t first = segment.wordRange.first() + static_cast<int64_t>(i);
        const int64_t last = first + static_cast<int64_t>(count) - 1;
        // The text is rebuilt from the transcript's words joined by single spaces, so the model's
        // own spelling and punctuation are not kept.
        std::string text;
        for (int64_t index = first; index <= last; ++index)
            text += (index > first ? " " : "") + transcript.words()[static_cast<size_t>(index)].text;
        std::optional<std::string> speaker;
        if (segment.speakerId) speaker = transcript.displayName(*segment.speakerId);
        return StructuredSummary::Quote{std::move(text), WordRange(first, last),
                                        transcript.words()[static_cast<size_t>(first)].startSeconds, std::move(speaker),
                                        std::nullopt};
    }
    return std::nullopt;
}

std::vector<QuoteVerification::Verified> QuoteVerification::verified(const std::vector<RawQuote>& quotes,
                                                                     const Transcript& transcript) {
    // Held in a local so the segments are fetched once for all quotes.
    const std::vector<TranscriptSegment> segments = transcript.segments();
    std::vector<Verified> result;
    if (segments.empty()) return result;
    const auto segmentCount = static_cast<int64_t>(segments.size());
    for (size_t k = 0; k < quotes.size(); ++k) {
        const std::vector<std::string> tokens = normalized(quotes[k].text);
        if (tokens.size() < MINIMUM_QUOTE_TOKENS) continue;
        // The paragraph number indexes segments directly; the neighbours cover a number that is
        // off by one. The limit checks keep p − 1 and p + 1 from overflowing on extreme model
        // values. For example, p = 0 gives candidates 0, −1 and 1, and −1 is skipped below.
        const int64_t p = quotes[k].paragraph;
        std::vector<int64_t> candidates = {p};
        if (p > std::numeric_limits<int64_t>::min()) candidates.push_back(p - 1);
        if (p < std::numeric_limits<int64_t>::max()) candidates.push_back(p + 1);
        std::optional<StructuredSummary::Quote> found;
        for (int64_t candidate : candidates) {
            if (candidate < 0 || candidate >= segmentCount) continue;
            found = locate(tokens, segments[static_cast<size_t>(candidate)], transcript);
            if (found) break;
        }
        if (found) {
            // source records k, because dropped quotes make positions in result differ from
            // positions in the raw list.
            result.push_back({k, std::move(*found)});
        } else {
            log("Конспект: цитата «" + characterPrefix(quotes[k].text, LOGGED_CHARACTERS) +
                "…» в записи не найдена — отброшена");
        }
    }
    return result;
}

std::vector<StructuredSummary::Quote> QuoteVerification::verifiedQuotes(const std::vector<RawQuote>& quotes,
                                                                        const Transcript& transcript) {
    std::vector<StructuredSummary::Quote> result;
    for (auto& entry : verified(quotes, transcript)) result.push_back(std::move(entry.quote));
    return result;
}

// Only ids found among the transcript's speaker spans are kept. A name is trimmed first, then
// checked against LONGEST_NAME by characterCount rather than byte size, then against the
// placeholder list.
std::map<std::string, std::string> QuoteVerification::acceptedNames(const std::map<std::string, std::string>& proposed,
                                                                    const Transcript& transcript) {
    std::set<std::string> ids;
    for (const auto& span : transcript.speakers()) ids.insert(span.speakerId);
    std::map<std::string, std::string> accepted;
    for (const auto& [id, name] : proposed) {
        if (ids.count(id) == 0) continue;
        std::string trimmed = trimmedWhitespaceAndNewlines(name);
        if (trimmed.empty() || characterCount(trimmed) > LONGEST_NAME || isPlaceholderName(trimmed)) continue;
        accepted[id] = std::move(trimmed);
    }
    return accepted;
}

const std::string& QuoteVerification::editorPrompt() {
    static const std::string prompt =
        "Ты редактор. Тебе дают цитаты из расшифровки речи — дословные, со всеми оговорками и ошибками "
        "распознавания.\n"
        "\n"
        "Верни ТОЛЬКО объект JSON вида {\"quotes\": [\"…\", \"…\"]} — столько же строк, сколько было цитат, в том "
        "же порядке.\n"
        "\n"
        "Для каждой цитаты:\n"
        "— убери заикания и повторы слов, оставь живую речь живой;\n"
        "— расставь пунктуацию и заглавные буквы;\n"
        "— исправь очевидные ошибки распознавания по смыслу («eighties check» → «ATS check»), но только когда "
        "правильное слово однозначно следует из контекста;\n"
        "— если фраза обрывается на полуслове, оставь её оборванной: договаривать за человека нельзя;\n"
        "— НЕ переводи на другой язык, не пересказывай, не сокращай и не добавляй ничего от себя. Смысл и слова "
        "остаются теми же.";
    return prompt;
}

std::vector<StructuredSummary::Quote> QuoteVerification::polished(std::vector<StructuredSummary::Quote> quotes,
                                                                  const LLMClient& client, std::stop_token stop) {
    // quotes is taken by value and returned as is on every failure path, so the caller always gets
    // back the verified text.
    if (quotes.empty()) return quotes;
    std::string user;
    // Each quote is numbered from 0 on its own line, e.g. "0. first\n1. second". The answer is
    // matched back by array position, not by these numbers.
    for (size_t k = 0; k < quotes.size(); ++k) user += (k > 0 ? "\n" : "") + std::to_string(k) + ". " + quotes[k].text;
    std::string answer;
    try {
        answer = client.complete(editorPrompt(), user, 0, stop);
    } catch (const std::exception& error) {
        log(std::string("Цитаты: причесать не удалось — ") + platform::localizedDescription(error));
        return quotes;
    }
    // jsonObject tolerates a code fence or prose around the object; the "quotes" member must be an
    // array.
    const auto object = SummaryAnswer::jsonObject(answer);
    const nlohmann::json* list = nullptr;
    if (object) {
        auto found = object->find("quotes");
        if (found != object->end() && found->is_array()) list = &*found;
    }
    if (list == nullptr) {
        log("Цитаты: ответ не разобран — оставляю дословные");
        return quotes;
    }
    std::vector<std::string> wordings;
    // Non-string elements are dropped. This shrinks the count, so the check below rejects the
    // whole answer rather than shifting wordings onto the wrong quotes.
    for (const auto& element : *list)
        if (element.is_string()) wordings.push_back(trimmedWhitespaceAndNewlines(element.get<std::string>()));
    if (wordings.size() != quotes.size()) {
        log("Цитаты: пришло " + std::to_string(wordings.size()) + " из " + std::to_string(quotes.size()) +
            " — оставляю дословные");
        return quotes;
    }
    log("Цитаты: причёсано " + std::to_string(quotes.size()));
    for (size_t k = 0; k < quotes.size(); ++k) {
        // An empty wording clears any earlier polished value; the other quotes get their wording
        // at the same index.
        if (wordings[k].empty())
            quotes[k].polished.reset();
        else
            quotes[k].polished = std::move(wordings[k]);
    }
    return quotes;
}

std::vector<StructuredSummary::Quote> QuoteVerification::signedWithNames(
    std::vector<StructuredSummary::Quote> quotes, const std::map<std::string, std::string>& names) {
    // An empty map returns the input at once. Quotes with no speaker, or whose speaker is not a
    // key of names, keep their speaker unchanged.
    if (names.empty()) return quotes;
    for (auto& quote : quotes) {
        if (!quote.speaker) continue;
        if (auto found = names.find(*quote.speaker); found != names.end()) quote.speaker = found->second;
    }
    return quotes;
}

}  // namespace lorvane
