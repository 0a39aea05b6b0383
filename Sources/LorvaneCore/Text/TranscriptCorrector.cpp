/*
 * Finds and applies transcript correction rules. apply asks matches for non-overlapping UTF-16
 * ranges and writes the replacements from the last range back. matches gets a PreparedList from
 * preparedList, which normalises the rules, orders them longest source first and fetches each
 * compiled rule from the process-wide PreparedRules cache, compiling through prepare and pattern
 * on a miss. Each rule then runs over the unchanged input, skipped when its case-folded core is
 * absent, and claims only ranges no earlier rule holds. Both caches sit behind mutexes, so threads
 * share them.
 */
#include "LorvaneCore/Text/TranscriptCorrector.h"

#include "LorvaneCore/Text/TextJoining.h"
#include "LorvaneCore/Text/TranscriptCorrectionNormalization.h"
#include "LorvaneCore/Text/UnicodeText.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <unordered_map>

namespace lorvane {

namespace {

// Only the basic Cyrillic block counts; letters from U+0500 up do not.
bool isCyrillic(char32_t c) { return c >= 0x0400 && c <= 0x04FF; }

std::vector<char32_t> scalars(std::string_view text) {
    // An ill-formed byte sequence yields U+FFFD, so it never counts as Cyrillic.
    std::vector<char32_t> result;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t offset = 0; offset < length;) {
        UChar32 c = 0;
        U8_NEXT_OR_FFFD(bytes, offset, length, c);
        result.push_back(static_cast<char32_t>(c));
    }
    return result;
}

// Every ASCII character that is not a letter or digit gets a backslash.
std::string escaped(std::string_view word) {
    // Bytes from 0x80 up pass unchanged, keeping multi-byte UTF-8 letters whole: "c++" becomes
    // "c\+\+".
    std::string result;
    for (char c : word) {
        const auto byte = static_cast<unsigned char>(c);
        const bool asciiLetterOrDigit =
            (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
        if (byte < 0x80 && !asciiLetterOrDigit) result += '\\';
        result += c;
    }
    return result;
}

std::string inflectedWordPattern(const std::string& word) {
    // The word is already escaped; Cyrillic bytes never are, so the ending test still sees them.
    // "Москва" gives "Москв(?:а|е|…|ем)" with a required ending, "Лондон" gives
    // "Лондон(?:а|…|ем)?" with an optional one.
    std::string alternation;
    for (std::string_view ending : TranscriptCorrector::RUSSIAN_CASE_ENDINGS)
        alternation += (alternation.empty() ? "" : "|") + std::string(ending);
    if (word.ends_with("а") || word.ends_with("я"))  // both two bytes in UTF-8
        return word.substr(0, word.size() - 2) + "(?:" + alternation + ")";
    return word + "(?:" + alternation + ")?";
}

// A rule ready to search: its compiled pattern and a literal that every match
// contains once case-folded, so texts without it are passed over unsearched.
struct PreparedRule {
    std::string replacement;
    std::shared_ptr<const icu::RegexPattern> pattern;  // null: skipped
    // Case-folded first source word, without a final "а" or "я" when the pattern swaps that letter
    // for an ending: "Москва" keeps "москв".
    std::string foldedCore;
};

// Returns a rule with no pattern, which matches skips, when the source has no word or the pattern
// fails to compile.
PreparedRule prepare(const TranscriptCorrection& rule) {
    PreparedRule prepared{rule.replacement, nullptr, {}};
    const auto source = TranscriptCorrector::pattern(rule);
    if (!source) return prepared;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::shared_ptr<const icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(*source), UREGEX_CASE_INSENSITIVE, parseError, status));
    if (U_FAILURE(status)) return prepared;
    prepared.pattern = std::move(compiled);
    // front() has a word here: pattern() returned a value, so the split was not empty.
    std::string core = splitAtWhitespace(rule.source).front();
    if (TranscriptCorrector::russianInflectionAllowed(rule) && splitAtWhitespace(rule.source).size() == 1 &&
        (core.ends_with("а") || core.ends_with("я")))
        core.resize(core.size() - 2);
    prepared.foldedCore = caseFolded(core);
    return prepared;
}

// Compiled rules by (source, replacement), kept for the life of the process.
class PreparedRules {
public:
    std::shared_ptr<const PreparedRule> lookup(const TranscriptCorrection& rule) {
        // The NUL between the texts keeps ("ab", "c") apart from ("a", "bc"); normalised rules
        // hold no NUL.
        std::string key = rule.source;
        key += '\0';
        key += rule.replacement;
        std::lock_guard lock(mutex_);
        auto found = rules_.find(key);
        if (found != rules_.end()) return found->second;
        // Clearing drops every entry at once; rules already handed out stay alive through their
        // shared pointers.
        if (rules_.size() >= capacity) rules_.clear();  // a bound, not a policy: rule sets are small
        // Compiles while holding the lock, so other threads wait on a miss.
        auto prepared = std::make_shared<const PreparedRule>(prepare(rule));
        rules_.emplace(std::move(key), prepared);
        return prepared;
    }

private:
    static constexpr size_t capacity = 20000;
    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const PreparedRule>> rules_;
};

PreparedRules& preparedRules() {
    // Never deleted, so the cache is not destroyed at process exit.
    static PreparedRules* instance = new PreparedRules();
    return *instance;
}

// Case-insensitive order of the process's locale (the root one for "C"/"POSIX").
bool collatesBefore(const std::string& a, const std::string& b) {
    // One collator per thread, made on first use; SECONDARY strength ignores letter case but not
    // accents, and when no collator can be made the order falls back to comparing case-folded
    // bytes.
    thread_local std::unique_ptr<icu::Collator> collator = [] {
        icu::Locale locale = icu::Locale::getDefault();
        const std::string name = locale.getName();
        if (name.empty() || name == "c" || name == "C" || name == "en_US_POSIX") locale = icu::Locale::getRoot();
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status)) return std::unique_ptr<icu::Collator>();
        made->setStrength(icu::Collator::SECONDARY);
        return made;
    }();
    if (!collator) return caseFolded(a) < caseFolded(b);
    UErrorCode status = U_ZERO_ERROR;
    return collator->compareUTF8(a, b, status) == UCOL_LESS;
}

// The rules of one list, normalised, in the order they apply, with their
// patterns. The last list used is kept: the pipeline passes the same rules
// for every word of a recording.
struct PreparedList {
    std::vector<TranscriptCorrection> input;
    std::vector<std::shared_ptr<const PreparedRule>> ordered;
};

// Returns the cached list when the rules equal the last input exactly; otherwise builds outside
// the lock, so two threads with different lists may both build and the later store wins.
std::shared_ptr<const PreparedList> preparedList(const std::vector<TranscriptCorrection>& rules) {
    static std::mutex mutex;
    static std::shared_ptr<const PreparedList> last;
    {
        std::lock_guard lock(mutex);
        if (last && last->input == rules) return last;
    }
    const std::vector<TranscriptCorrection> normalised =
        normalizedTranscriptCorrections(rules, TranscriptCorrector::RULE_LIMIT);
    std::vector<size_t> lengths;
    for (const auto& rule : normalised) lengths.push_back(characterCount(rule.source));
    std::vector<size_t> order(normalised.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Longer sources by code point count go first, "new york city" (13) before "new york" (8);
    // equal lengths follow the collation, and stable_sort keeps normalised order where that ties
    // too.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (lengths[a] != lengths[b]) return lengths[a] > lengths[b];
        return collatesBefore(normalised[a].source, normalised[b].source);
    });
    auto built = std::make_shared<PreparedList>();
    // The raw rules are kept for the next equality check; the cache lookups use the normalised
    // ones.
    built->input = rules;
    for (size_t index : order) built->ordered.push_back(preparedRules().lookup(normalised[index]));
    std::lock_guard lock(mutex);
    last = built;
    return built;
}

struct Recorded {
    int32_t end;
    std::string replacement;
};

}  // namespace

bool TranscriptCorrector::russianInflectionAllowed(const TranscriptCorrection& rule) {
    // Only tabs and space separators are removed, so a line break among the letters fails the
    // Cyrillic test. "Москва" passes with six letters, "Киев" fails with four; an empty
    // replacement passes.
    std::vector<char32_t> letters;
    for (char32_t c : scalars(rule.source))
        if (c != U'\t' && !(u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR)) letters.push_back(c);
    if (letters.size() < 5 || !std::all_of(letters.begin(), letters.end(), isCyrillic)) return false;
    const auto replacement = scalars(rule.replacement);
    return std::none_of(replacement.begin(), replacement.end(), isCyrillic);
}

std::optional<std::string> TranscriptCorrector::pattern(const TranscriptCorrection& rule) {
    const std::vector<std::string> words = splitAtWhitespace(rule.source);
    if (words.empty()) return std::nullopt;
    std::vector<std::string> escapedWords;
    for (const auto& word : words) escapedWords.push_back(escaped(word));
    if (russianInflectionAllowed(rule)) escapedWords.back() = inflectedWordPattern(escapedWords.back());
    // The look-arounds forbid a letter, number or underscore on either side, so only whole words
    // match; "new york" gives "(?<![\p{L}\p{N}_])new\s+york(?![\p{L}\p{N}_])".
    return R"((?<![\p{L}\p{N}_]))" + joinedText(escapedWords, R"(\s+)") + R"((?![\p{L}\p{N}_]))";
}

std::vector<TranscriptCorrector::Match> TranscriptCorrector::matches(std::string_view text,
                                                                     const std::vector<TranscriptCorrection>& rules) {
    const auto prepared = preparedList(rules);
    if (text.empty() || prepared->ordered.empty()) return {};

    const icu::UnicodeString input =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    const std::string foldedInput = caseFolded(text);
    std::unique_ptr<icu::BreakIterator> characters;  // made at the first match
    // The character iterator is made only once a match needs the check; if it cannot be made, the
    // match counts as not already written and is recorded.
    auto onCharacterBoundaries = [&](int32_t start, int32_t end) {
        if (!characters) {
            UErrorCode status = U_ZERO_ERROR;
            characters.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
            if (U_FAILURE(status)) return false;
            characters->setText(input);
        }
        return characters->isBoundary(start) && characters->isBoundary(end);
    };

    std::map<int32_t, Recorded> recorded;  // by start offset (UTF-16)
    // Tests the first range starting at or after start and the one before it: with [10, 20)
    // recorded, [15, 25) overlaps and [20, 25) does not.
    auto overlapsRecorded = [&](int32_t start, int32_t end) {
        auto after = recorded.lower_bound(start);
        if (after != recorded.end() && after->first < end) return true;
        if (after == recorded.begin()) return false;
        return std::prev(after)->second.end > start;
    };
    // Longest sources run first, so they claim text before shorter ones; every rule searches the
    // original input, never an earlier rule's output.
    for (const auto& rule : prepared->ordered) {
        if (!rule->pattern || foldedInput.find(rule->foldedCore) == std::string::npos) continue;
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(rule->pattern->matcher(input, status));
        if (U_FAILURE(status)) continue;
        const icu::UnicodeString replacement = icu::UnicodeString::fromUTF8(rule->replacement);
        while (matcher->find(status) && U_SUCCESS(status)) {
            const int32_t start = matcher->start(status);
            const int32_t end = matcher->end(status);
            if (U_FAILURE(status) || start < 0 || end <= start) continue;
            if (overlapsRecorded(start, end)) continue;
            // Already written as wanted: nothing to do, and nothing reserved.
            if (input.compare(start, end - start, replacement) == 0 && onCharacterBoundaries(start, end)) continue;
            recorded.emplace(start, Recorded{end, rule->replacement});
        }
    }
    std::vector<Match> found;
    found.reserve(recorded.size());
    // The map is ordered by start, which gives the text order.
    for (auto& [start, entry] : recorded) found.push_back({start, entry.end, std::move(entry.replacement)});
    return found;
}

TranscriptCorrector::Result TranscriptCorrector::apply(std::string_view text,
                                                       const std::vector<TranscriptCorrection>& rules) {
    const std::vector<Match> found = matches(text, rules);
    if (found.empty()) return {std::string(text), 0};
    // Replacing from the last match back keeps the offsets of earlier matches valid.
    icu::UnicodeString output =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    for (auto match = found.rbegin(); match != found.rend(); ++match)
        output.replace(match->start, match->end - match->start, icu::UnicodeString::fromUTF8(match->replacement));
    std::string result;
    output.toUTF8String(result);
    // The count is the number of replaced ranges, not of rules.
    return {std::move(result), static_cast<int>(found.size())};
}

}  // namespace lorvane
