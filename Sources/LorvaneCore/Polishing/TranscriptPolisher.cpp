/*
 * Sends a transcript's segments to a language model in chunks of segmentsPerChunk, each paragraph
 * numbered "[[n]]", and checks every answer before using it. parse recovers the paragraphs by
 * their markers. accept rejects a whole chunk unless the numbers are exactly 1 to n, and otherwise
 * rejects single paragraphs whose WordTally goes past the limits. Answers pass through
 * LLMResponseCache, keyed by the chunk text, the model and promptVersion. Accepted paragraphs
 * become PolishedSpans over their segment's word range, applied as a layer on a copy of the
 * transcript, while a PolishingReport counts what was kept.
 */
#include "LorvaneCore/Polishing/TranscriptPolisher.h"

#include "LorvaneCore/LLM/LLMClient.h"
#include "LorvaneCore/LLM/LLMResponseCache.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Text/SpacesAndTabs.h"
#include "LorvaneCore/Text/TextJoining.h"
#include "LorvaneCore/Text/UnicodeText.h"
#include "Platform/Concurrency/CancellationError.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>

namespace lorvane {

namespace {

// "[[n]]" at the line's start: the number and the rest of the line.
std::optional<std::pair<int64_t, std::string_view>> marker(std::string_view line) {
    // The caller trims spaces and tabs first, so the marker must open the trimmed line.
    if (!line.starts_with("[[")) return std::nullopt;
    // The first "]]" after the opening closes the marker. For "[[12]] text", close is 4, the
    // digits are "12" and the rest trims to "text".
    const size_t close = line.find("]]", 2);
    if (close == std::string_view::npos) return std::nullopt;
    // An optional sign, then ASCII digits only, within the 64-bit range.
    std::string_view digits = line.substr(2, close - 2);
    // The sign is stripped before the digit check, then applied after parsing, so "[[-0]]" reads
    // as 0.
    const bool negative = digits.starts_with('-');
    if (negative || digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    int64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // from_chars fails on values past the 64-bit range, and such markers are treated as plain
    // text.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (negative) number = -number;
    return std::make_pair(number, trimmedSpacesAndTabs(line.substr(close + 2)));
}

// Counts ending in 1 other than those ending in 11 (1, 21, 101) take "абзаца"; all others,
// including 11, take "абзацев".
std::string paragraphWord(int64_t count) { return count % 10 == 1 && count % 100 != 11 ? "абзаца" : "абзацев"; }

}  // namespace

const std::string& TranscriptPolisher::systemPrompt() {
    static const std::string prompt =
        "Ты редактор расшифровок устной речи. Тебе дают абзацы, распознанные системой автоматического "
        "распознавания речи. Каждый абзац начинается с маркера вида [[3]].\n"
        "\n"
        "Твоя задача — сделать текст читаемым, НЕ меняя его содержания:\n"
        "— расставь и поправь пунктуацию, заглавные буквы, кавычки и тире;\n"
        "— исправь явные ошибки распознавания там, где верное слово однозначно следует из контекста;\n"
        "— раздели слипшиеся предложения.\n"
        "\n"
        "Категорически запрещено:\n"
        "— удалять слова, даже оговорки, повторы и слова-паразиты: их убирают отдельно от тебя, и здесь они нужны "
        "на месте;\n"
        "— сокращать, пересказывать, обобщать или дописывать что-либо;\n"
        "— менять порядок предложений и переносить текст между абзацами;\n"
        "— переводить текст на другой язык;\n"
        "— заменять термины, имена и названия на «более подходящие»;\n"
        "— добавлять любые комментарии, пояснения и заголовки.\n"
        "\n"
        "Верни ровно столько же абзацев, сколько получил, в том же порядке, каждый с тем же маркером [[номер]] в "
        "начале. Ничего, кроме абзацев с маркерами, в ответе быть не должно.";
    return prompt;
}

// Numbers from 1 and separates paragraphs with a blank line: {"a","b"} gives "[[1]] a\n\n[[2]] b".
std::string TranscriptPolisher::numbered(const std::vector<std::string>& texts) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < texts.size(); ++i) lines.push_back("[[" + std::to_string(i + 1) + "]] " + texts[i]);
    return joinedText(lines, "\n\n");
}

// Lines before the first marker are ignored. Every later line belongs to the last marker until the
// next one, and text after a marker on its own line starts its paragraph.
std::optional<std::vector<std::string>> TranscriptPolisher::parse(std::string_view answer, size_t expecting) {
    std::map<int64_t, std::string> paragraphs;
    std::optional<int64_t> current;
    std::vector<std::string> currentLines;
    auto close = [&] {
        if (current) {
            std::string text = trimmedWhitespaceAndNewlines(joinedText(currentLines, "\n"));
            // An empty paragraph is not stored, so a bare "[[2]]" counts as missing. A repeated
            // number keeps its last paragraph.
            if (!text.empty()) paragraphs[*current] = std::move(text);
        }
        currentLines.clear();
    };
    for (std::string_view line : splitAtNewlines(answer)) {
        if (auto found = marker(trimmedSpacesAndTabs(line))) {
            close();
            current = found->first;
            if (!found->second.empty()) currentLines.emplace_back(found->second);
        } else if (current) {
            currentLines.emplace_back(line);
        }
    }
    close();
    // Both the count and the numbers must match. Expecting 3, the set {1,2,4} passes the size test
    // but fails when 3 is looked up.
    if (paragraphs.size() != expecting) return std::nullopt;
    std::vector<std::string> texts;
    for (size_t number = 1; number <= expecting; ++number) {
        auto found = paragraphs.find(static_cast<int64_t>(number));
        if (found == paragraphs.end()) return std::nullopt;
        texts.push_back(std::move(found->second));
    }
    return texts;
}

WordTally TranscriptPolisher::wordTally(std::string_view original, std::string_view candidate) {
    return WordTally::of(original, candidate);
}

// The same limits accept applies to each paragraph.
bool TranscriptPolisher::wordsSurvived(std::string_view original, std::string_view candidate) {
    return wordTally(original, candidate).withinLimits(maxLostWordFraction, maxAddedWordFraction, alwaysAllowedWords);
}

std::variant<TranscriptPolisher::Verdict, PolishingRejection> TranscriptPolisher::accept(
    std::string_view answer, const std::vector<std::string>& originals) {
    const auto parsed = parse(answer, originals.size());
    if (!parsed) return PolishingRejection::markers(originals.size());
    Verdict verdict;
    // verdict.paragraphs stays aligned with originals; a rejected paragraph holds nullopt, and its
    // rejection records its 1-based number.
    for (size_t i = 0; i < originals.size(); ++i) {
        const WordTally tally = wordTally(originals[i], (*parsed)[i]);
        if (tally.withinLimits(maxLostWordFraction, maxAddedWordFraction, alwaysAllowedWords)) {
            verdict.paragraphs.emplace_back((*parsed)[i]);
        } else {
            verdict.paragraphs.emplace_back(std::nullopt);
            verdict.rejections.push_back(PolishingRejection::words(i + 1, tally.lost, tally.added, tally.total));
        }
    }
    return verdict;
}

TranscriptPolisher::Result TranscriptPolisher::polish(const Transcript& transcript, const LLMClient& client,
                                                      const std::string& model, const Progress& progress,
                                                      std::stop_token stop) {
    return polish(transcript, client, model, progress, std::move(stop), LLMResponseCache::shared());
}

TranscriptPolisher::Result TranscriptPolisher::polish(const Transcript& transcript, const LLMClient& client,
                                                      const std::string& model, const Progress& progress,
                                                      std::stop_token stop, LLMResponseCache& cache) {
    const std::vector<TranscriptSegment> segments = transcript.segments();
    // No segments means the transcript comes back unchanged with an all-zero report.
    if (segments.empty()) return {transcript, PolishingReport{}};

    // Ceiling division: 25 segments at 10 per chunk would give 3 chunks.
    const size_t chunks = (segments.size() + segmentsPerChunk - 1) / segmentsPerChunk;
    PolishingReport report;
    report.chunksTotal = static_cast<int64_t>(chunks);
    report.segmentsTotal = static_cast<int64_t>(segments.size());
    std::vector<PolishedSpan> spans;
    for (size_t chunk = 0; chunk < chunks; ++chunk) {
        // The stop is checked before each chunk; a request already in flight gets the stop token
        // through complete.
        if (stop.stop_requested()) throw platform::CancellationError();
        const size_t first = chunk * segmentsPerChunk;
        const size_t end = std::min(first + segmentsPerChunk, segments.size());
        std::vector<std::string> texts;
        for (size_t i = first; i < end; ++i) texts.push_back(segments[i].text());
        const std::string user = numbered(texts);

        // A cached answer for the same chunk text, model and promptVersion is reused; otherwise
        // the client is asked.
        const std::string answer = cache.cachedOrAsked(cache.key(user, model, promptVersion),
                                                       [&] { return client.complete(systemPrompt(), user, 0, stop); });

        const std::string chunkName = "Причёсывание: кусок " + std::to_string(chunk + 1);
        auto outcome = accept(answer, texts);
        if (auto* rejection = std::get_if<PolishingRejection>(&outcome)) {
            // A rejection here covers the whole chunk, so every segment in it counts as rejected.
            ++report.chunksUnparsed;
            report.segmentsRejected += static_cast<int64_t>(texts.size());
            log(chunkName + " из " + std::to_string(chunks) + " пропущен целиком — " + rejection->description());
        } else {
            auto& verdict = std::get<Verdict>(outcome);
            for (size_t j = 0; j < verdict.paragraphs.size(); ++j) {
                if (!verdict.paragraphs[j]) continue;
                // Paragraph j of the chunk is segment first + j, so the span covers that segment's
                // words.
                spans.push_back(PolishedSpan{segments[first + j].wordRange, std::move(*verdict.paragraphs[j]), model,
                                             promptVersion, std::chrono::system_clock::now()});
                ++report.segmentsPolished;
            }
            report.segmentsRejected += static_cast<int64_t>(verdict.rejections.size());
            for (const auto& rejection : verdict.rejections)
                log(chunkName + ", " + rejection.description() + " — оставлен оригинал");
        }
        // Reported after every chunk, accepted or not: chunk 2 of 4 gives 0.5.
        if (progress) progress(static_cast<double>(chunk + 1) / static_cast<double>(chunks));
    }

    // The input transcript stays untouched; only the copy gets the polished layer.
    Transcript polished = transcript;
    polished.applyPolishedLayer(spans);
    std::string line = "Причёсывание: поправлено " + std::to_string(report.segmentsPolished) + " из " +
                       std::to_string(report.segmentsTotal) + " " + paragraphWord(report.segmentsTotal);
    // The kept-originals count is added only when at least one segment was rejected.
    if (report.segmentsRejected >= 1) line += ", оставлено исходными " + std::to_string(report.segmentsRejected);
    log(line);
    return {std::move(polished), report};
}

}  // namespace lorvane
