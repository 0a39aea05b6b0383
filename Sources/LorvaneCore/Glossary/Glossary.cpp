/*
 * Finds glossary terms in recognised speech by how they sound. Each enabled term's text and each
 * alias becomes a sound key: lower-cased, NFC, letters mapped to sound classes, repeats collapsed.
 * matches() keys every run of up to maxWindow adjacent words from each start word and scores it
 * against each candidate by normalised edit distance. Overlaps are then settled greedily by score
 * and length. Only spans that change the text come back, ordered by first word.
 */
#include "LorvaneCore/Glossary/Glossary.h"

#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Text/UnicodeText.h"

#include <algorithm>
#include <optional>
#include <unicode/utf8.h>
#include <unordered_map>

namespace lorvane {

namespace {

using Key = std::u32string;

// Character (one code point after lower-casing and NFC) → its sound class.
const std::unordered_map<char32_t, char32_t>& soundClasses() {
    // Built once on first use; initialising a static local is thread-safe.
    static const std::unordered_map<char32_t, char32_t> table = [] {
        std::unordered_map<char32_t, char32_t> built;
        // Voiced and voiceless pairs share a class and vowels fall into three classes, so "сад"
        // and "сат", or "ёлка" and "елка", get equal keys.
        const std::pair<std::u32string_view, char32_t> groups[] = {
            {U"бп", U'п'}, {U"вф", U'ф'}, {U"гк", U'к'},      {U"дт", U'т'}, {U"жш", U'ш'},
            {U"зс", U'с'}, {U"оа", U'а'}, {U"еёийыэя", U'и'}, {U"ую", U'у'},
        };
        for (const auto& [letters, sound] : groups)
            for (char32_t letter : letters) built[letter] = sound;
        // Characters not listed here, such as ь, ъ, spaces and punctuation, are dropped from keys.
        for (char32_t letter : std::u32string_view(U"лмнрхцчщ")) built[letter] = letter;
        for (char32_t c = U'a'; c <= U'z'; ++c) built[c] = c;
        for (char32_t c = U'0'; c <= U'9'; ++c) built[c] = c;
        return built;
    }();
    return table;
}

// The single code point of a character, or none when it has several.
std::optional<char32_t> singleCodePoint(std::string_view character) {
    int32_t offset = 0;
    UChar32 codePoint = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(character.data()), offset, static_cast<int32_t>(character.size()),
            codePoint);
    // Invalid UTF-8 yields a negative code point, and a character made of several code points
    // fails the length check; keyOf skips both.
    if (codePoint < 0 || static_cast<size_t>(offset) != character.size()) return std::nullopt;
    return static_cast<char32_t>(codePoint);
}

Key keyOf(std::string_view text) {
    const std::string prepared = normalizedNFC(lowercasedLocaleIndependent(text));
    const auto& classes = soundClasses();
    Key key;
    for (std::string_view character : splitIntoCharacters(prepared)) {
        const auto codePoint = singleCodePoint(character);
        if (!codePoint) continue;
        const auto found = classes.find(*codePoint);
        if (found == classes.end()) continue;
        // Repeats collapse, so "касса" keys as "каса". A dropped character between two equal
        // classes also lets them merge.
        if (key.empty() || key.back() != found->second) key.push_back(found->second);
    }
    return key;
}

template <class Sequence>
size_t editDistance(const Sequence& a, const Sequence& b) {
    if (a.empty()) return b.size();
    if (b.empty()) return a.size();
    // Two rows of the usual table, kept between calls: the matcher makes millions.
    thread_local std::vector<size_t> previous, current;
    previous.resize(b.size() + 1);
    current.resize(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        // After the swap, previous holds the last computed row, which is why the result is read
        // from it.
        std::swap(previous, current);
    }
    return previous[b.size()];
}

double keySimilarity(const Key& a, const Key& b) {
    if (a == b) return 1;
    const size_t longest = std::max(a.size(), b.size());
    if (longest == 0) return 1;
    // For example, keys "сант" and "сат" differ by one edit over length 4, giving 0.75.
    return 1.0 - static_cast<double>(editDistance(a, b)) / static_cast<double>(longest);
}

bool isTrailingPunctuation(std::string_view character) {
    static const std::string_view marks[] = {",", ".", "!", "?", ";", ":", ")", "]", "}", "»", "…"};
    return std::find(std::begin(marks), std::end(marks), character) != std::end(marks);
}

// Keeps the run of marks at the end, so "слово»," gives "»,". The replacement then keeps the last
// heard word's punctuation.
std::string trailingPunctuation(std::string_view word) {
    const auto characters = splitIntoCharacters(word);
    size_t start = characters.size();
    while (start > 0 && isTrailingPunctuation(characters[start - 1])) --start;
    std::string result;
    for (size_t i = start; i < characters.size(); ++i) result += characters[i];
    return result;
}

struct Candidate {
    size_t term;  // index into the active terms
    Key key;
    size_t slot;  // best-score entry: one per distinct (term id, key)
};

struct Match {
    GlossarySpan span;
    // False when the replacement equals the heard words ignoring case.
    bool changesText = false;
};

}  // namespace

// Four bytes hold any code point, so the buffer always fits.
std::string Glossary::phoneticKey(std::string_view text) {
    std::string result;
    for (char32_t c : keyOf(text)) {
        char buffer[4];
        int32_t length = 0;
        U8_APPEND_UNSAFE(buffer, length, static_cast<UChar32>(c));
        result.append(buffer, static_cast<size_t>(length));
    }
    return result;
}

// Compares grapheme clusters of the raw texts, not sound keys: "кот" and "кит" give 1 − 1/3 ≈
// 0.67.
double Glossary::similarity(std::string_view a, std::string_view b) {
    if (a == b) return 1;
    const auto first = splitIntoCharacters(a);
    const auto second = splitIntoCharacters(b);
    const size_t longest = std::max(first.size(), second.size());
    if (longest == 0) return 1;
    return 1.0 - static_cast<double>(editDistance(first, second)) / static_cast<double>(longest);
}

size_t Glossary::levenshtein(std::string_view a, std::string_view b) {
    return editDistance(splitIntoCharacters(a), splitIntoCharacters(b));
}

std::vector<GlossarySpan> Glossary::matches(const std::vector<TranscriptWord>& words,
                                            const std::vector<GlossaryTerm>& terms, double minimumSimilarity) {
    std::vector<const GlossaryTerm*> active;
    for (const GlossaryTerm& term : terms)
        if (term.enabled && !term.text.empty()) active.push_back(&term);
    if (active.empty() || words.empty()) return {};

    std::vector<Candidate> candidates;
    std::vector<std::string> ids;
    std::unordered_map<std::string, size_t> slots;
    for (size_t t = 0; t < active.size(); ++t) {
        ids.push_back(active[t]->id.string());
        std::vector<std::string> variants = {active[t]->text};
        variants.insert(variants.end(), active[t]->aliases.begin(), active[t]->aliases.end());
        for (const std::string& variant : variants) {
            if (variant.empty()) continue;
            Key key = keyOf(variant);
            if (key.size() < minimumKeyLength) {
                log("Словарь: «" + variant + "» слишком короткий для поиска по звучанию — пропускаю");
                continue;
            }
            // Variants of one term that key alike share a slot, so their scores are tracked
            // together.
            std::string slotName = ids[t] + "|" + phoneticKey(variant);
            const size_t slot = slots.emplace(std::move(slotName), slots.size()).first->second;
            candidates.push_back({t, std::move(key), slot});
        }
    }
    if (candidates.empty()) return {};

    std::vector<Match> found;
    std::vector<double> best(slots.size());
    std::vector<bool> kept(slots.size());
    for (size_t start = 0; start < words.size(); ++start) {
        // Best scores are reset for each start word, so a window competes only with shorter
        // windows from the same start.
        std::fill(kept.begin(), kept.end(), false);
        std::string runText;
        for (size_t length = 1; length <= maxWindow && start + length <= words.size(); ++length) {
            const size_t end = start + length - 1;
            // A pause longer than maxJoinPauseSeconds ends the window, since later words would be
            // joined across it.
            if (length > 1 && words[end].startSeconds - words[end - 1].endSeconds > maxJoinPauseSeconds) break;
            runText += words[end].text;
            const Key runKey = keyOf(runText);
            if (runKey.empty()) continue;
            for (const Candidate& candidate : candidates) {
                // Skips runs much longer than the target: a key of length 8 admits runs of up to
                // 10.
                if (static_cast<double>(runKey.size()) > 1.25 * static_cast<double>(candidate.key.size())) continue;
                const double score = keySimilarity(runKey, candidate.key);
                const bool wasAbsent = !kept[candidate.slot];
                const double previous = wasAbsent ? 0 : best[candidate.slot];
                best[candidate.slot] = std::max(score, previous);
                kept[candidate.slot] = true;
                // Past length 1, a window reports only if it beats the best score shorter windows
                // got for this slot, including scores below the threshold.
                if (!(wasAbsent || length == 1 || score > previous)) continue;
                const size_t longest = std::max(runKey.size(), candidate.key.size());
                // When both keys are at most 8 long, one edit already gives at most 1 − 1/8 =
                // 0.875, so short keys must match exactly.
                const double threshold = longest > 8 ? minimumSimilarity : std::max(minimumSimilarity, 0.9);
                if (score < threshold) continue;

                const GlossaryTerm& term = *active[candidate.term];
                std::string text = term.text + trailingPunctuation(words[end].text);
                std::string heard;
                for (size_t i = start; i <= end; ++i) heard += (i > start ? " " : "") + words[i].text;
                const bool changesText = caseFolded(heard) != caseFolded(text);
                found.push_back({GlossarySpan{WordRange(static_cast<int64_t>(start), static_cast<int64_t>(end)),
                                              std::move(text), ids[candidate.term], score},
                                 changesText});
            }
        }
    }

    // Sorts best score first, then longer ranges. The stable sort leaves ties in discovery order:
    // earlier start first, then shorter window.
    std::stable_sort(found.begin(), found.end(), [](const Match& a, const Match& b) {
        if (a.span.similarity != b.span.similarity) return a.span.similarity > b.span.similarity;
        return a.span.wordRange.count() > b.span.wordRange.count();
    });
    std::vector<bool> taken(words.size(), false);
    std::vector<GlossarySpan> spans;
    // A match is dropped if any of its words is already taken, so the returned spans never
    // overlap.
    for (const Match& match : found) {
        const auto range = match.span.wordRange.indices();
        if (std::ranges::any_of(range, [&](int64_t i) { return taken[static_cast<size_t>(i)]; })) continue;
        for (int64_t i : range) taken[static_cast<size_t>(i)] = true;
        // Kept even when it changes nothing, so that it still keeps its rivals out.
        if (match.changesText) spans.push_back(match.span);
    }
    std::stable_sort(spans.begin(), spans.end(), [](const GlossarySpan& a, const GlossarySpan& b) {
        return a.wordRange.first() < b.wordRange.first();
    });
    return spans;
}

}  // namespace lorvane
