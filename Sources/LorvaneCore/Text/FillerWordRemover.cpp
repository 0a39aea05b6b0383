/*
 * Removes filler words with one ICU regex, then tidies the text with six ordered replacements and
 * restores capitals lost with a filler that opened a sentence. apply records the filler matches on
 * the original UTF-16 text and derives from them where capitals must return. It then cuts out the
 * matches, runs the mending patterns, trims and re-capitalises. The patterns are compiled once per
 * process and shared. Any compile or matcher failure returns the input unchanged with a count of
 * zero.
 */
#include "LorvaneCore/Text/FillerWordRemover.h"

#include "LorvaneCore/Text/UnicodeText.h"

#include <array>
#include <memory>
#include <set>
#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <vector>

namespace lorvane {

namespace {

// The six fillers, joined into one pattern that refuses a letter, digit,
// apostrophe or hyphen on either side.
const char* const FILLER_PATTERN = R"((?i)(?<![\p{L}\p{N}'\-])(um+|uh+|ah+|er|erm|hm+)(?![\p{L}\p{N}'\-]))";

// One mending step: an ICU pattern and its replacement, in which $1 stands for the first group.
struct Replacement {
    const char* pattern;
    const char* replacement;
};

// In this order, over the whole text after the fillers are gone.
constexpr std::array<Replacement, 6> MENDING = {{
    {R"(\s*,(?:\s*,)+)", ","},             // a run of commas becomes one
    {R"(([.!?])\s+[,.;:!?]+\s*)", "$1 "},  // marks left after a sentence end go
    {R"(\s+([.,!?;:]))", "$1"},            // no blank before a mark
    {R"(,+([.!?;:]))", "$1"},              // commas right before another mark go
    {R"(\s+)", " "},                       // white space becomes one blank
    {R"(^[\s,.;:!?]+)", ""},               // blanks and marks at the start go
}};

struct Patterns {
    std::unique_ptr<icu::RegexPattern> filler;
    std::array<std::unique_ptr<icu::RegexPattern>, MENDING.size()> mending;
    // False when any of the seven patterns failed to compile; apply then changes nothing.
    bool ready = false;
};

std::unique_ptr<icu::RegexPattern> compiled(const char* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> result(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, parseError, status));
    // A pattern that fails to compile yields null, which patterns() turns into ready being false.
    return U_SUCCESS(status) ? std::move(result) : nullptr;
}

// Compiled once per process; a compiled pattern hands out matchers to any thread.
const Patterns& patterns() {
    // The static local is initialised once, even under concurrent first calls.
    static const Patterns instance = [] {
        Patterns built;
        built.filler = compiled(FILLER_PATTERN);
        bool ready = built.filler != nullptr;
        for (size_t i = 0; i < MENDING.size(); ++i) {
            built.mending[i] = compiled(MENDING[i].pattern);
            ready = ready && built.mending[i] != nullptr;
        }
        built.ready = ready;
        return built;
    }();
    return instance;
}

bool isSentenceTerminator(UChar32 c) { return c == '.' || c == '!' || c == '?'; }

// The nine characters that may open a sentence before its first word.
bool isOpeningCharacter(UChar32 c) {
    switch (c) {
        case '"':
        case '\'':
        case 0x201C:  // “
        case 0x201D:  // ”
        case 0x2018:  // ‘
        case 0x2019:  // ’
        case '(':
        case '[':
        case '{': return true;
        default: return false;
    }
}

bool isMendingMark(UChar32 c) { return c == ',' || c == '.' || c == ';' || c == ':' || c == '!' || c == '?'; }

// Where a capital has to come back: the text's start, and after the sentence
// terminators with these ordinals (counted from 1 in the text before removal).
struct CapitalTargets {
    bool start = false;
    std::set<int> afterTerminator;
    bool empty() const { return !start && afterTerminator.empty(); }
};

struct FillerMatch {
    int32_t start;
    int32_t end;
};

// Finds the targets of the matches (in text order) on the text before removal.
CapitalTargets capitalTargets(const icu::UnicodeString& text, const std::vector<FillerMatch>& matches) {
    CapitalTargets targets;
    int32_t counted = 0;  // terminators before this index are in `ordinal`
    int ordinal = 0;
    for (const FillerMatch& match : matches) {
        // Only a filler starting with a capital can have taken a sentence's capital; a lower-case
        // "um" is skipped.
        if (!u_isupper(text.char32At(match.start))) continue;
        int32_t position = match.start;
        // Walks back over blanks and opening quotes or brackets to reach the character before the
        // filler's sentence.
        while (position > 0) {
            const int32_t previous = text.moveIndex32(position, -1);
            const UChar32 c = text.char32At(previous);
            if (!u_isUWhiteSpace(c) && !isOpeningCharacter(c)) break;
            position = previous;
        }
        // Nothing but blanks and openers comes before the filler, so the capital belongs at the
        // text's start.
        if (position == 0) {
            targets.start = true;
            continue;
        }
        const int32_t terminator = text.moveIndex32(position, -1);
        if (!isSentenceTerminator(text.char32At(terminator))) continue;
        // The count resumes where the previous match stopped, because matches come in text order,
        // so the text is scanned once; for example, in "Hi. Yes! Um, ok" the "!" is the second
        // terminator and 2 is stored.
        for (; counted <= terminator; counted = text.moveIndex32(counted, 1))
            if (isSentenceTerminator(text.char32At(counted))) ++ordinal;
        targets.afterTerminator.insert(ordinal);
    }
    return targets;
}

icu::UnicodeString replacedAllMatches(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                                      const char* replacement) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
    // On any ICU failure the input is returned, so a failing step leaves the text as it was.
    if (U_FAILURE(status)) return text;
    icu::UnicodeString result = matcher->replaceAll(icu::UnicodeString::fromUTF8(replacement), status);
    return U_SUCCESS(status) ? result : text;
}

std::string restoredCapitals(const std::string& text, const CapitalTargets& targets) {
    // One iterator per thread, because a BreakIterator holds its text and position; if ICU cannot
    // create it, the loop steps by code point instead.
    thread_local std::unique_ptr<icu::BreakIterator> characters = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> iterator(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(iterator) : nullptr;
    }();
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    std::string result;
    result.reserve(text.size() + 4);
    // pending means that the next letter is to be capitalised; terminatorsSeen counts the
    // terminators of this text and is compared with the stored ordinals.
    bool pending = targets.start;
    int terminatorsSeen = 0;
    int32_t begin = 0;
    if (characters) characters->setText(unicode);
    while (begin < unicode.length()) {
        // Stepping by grapheme cluster uppercases a letter together with its combining marks.
        const int32_t end = characters ? characters->following(begin) : unicode.moveIndex32(begin, 1);
        const icu::UnicodeString character(unicode, begin, end - begin);
        const UChar32 first = unicode.char32At(begin);
        std::string piece;
        character.toUTF8String(piece);
        // A lower-case letter at a pending position is uppercased; for example, "ok" after the
        // second terminator becomes "Ok".
        if (pending && u_isalpha(first) && u_isULowercase(first)) {
            result += uppercasedLocaleIndependent(piece);
            pending = false;
        } else {
            // A letter that is not lower case, or a digit, ends the pending state unchanged;
            // blanks, openers and mending marks keep it pending, and any other character ends it.
            if (pending && (u_isalpha(first) || (U_GET_GC_MASK(first) & U_GC_N_MASK) != 0)) {
                pending = false;
            } else if (pending && !(u_isUWhiteSpace(first) || isOpeningCharacter(first) || isMendingMark(first))) {
                pending = false;
            }
            result += piece;
            // Only a terminator whose ordinal was recorded turns pending on.
            if (isSentenceTerminator(first) && targets.afterTerminator.count(++terminatorsSeen) != 0) pending = true;
        }
        begin = end;
    }
    return result;
}

}  // namespace

FillerWordRemover::Result FillerWordRemover::apply(std::string_view text) {
    // Empty input, failed compilation, a matcher failure or a text without fillers all come back
    // unchanged with a count of 0.
    if (text.empty()) return {std::string(text), 0};
    const Patterns& compiledPatterns = patterns();
    if (!compiledPatterns.ready) return {std::string(text), 0};

    const icu::UnicodeString original =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiledPatterns.filler->matcher(original, status));
    if (U_FAILURE(status)) return {std::string(text), 0};
    std::vector<FillerMatch> matches;
    // All matches are collected first because capitalTargets needs them, in order, on the
    // untouched text.
    while (matcher->find(status) && U_SUCCESS(status))
        matches.push_back({matcher->start(status), matcher->end(status)});
    if (matches.empty()) return {std::string(text), 0};

    // The targets are taken before removal, because the filler's capital and its position are gone
    // afterwards.
    const CapitalTargets targets = capitalTargets(original, matches);

    icu::UnicodeString cleaned;
    int32_t kept = 0;
    // Copies the spans between matches; find returns them in order and without overlap, so kept
    // never passes a start.
    for (const FillerMatch& match : matches) {
        cleaned.append(original, kept, match.start - kept);
        kept = match.end;
    }
    cleaned.append(original, kept, original.length() - kept);
    // The mending steps run in table order, each on the previous result.
    for (size_t i = 0; i < MENDING.size(); ++i)
        cleaned = replacedAllMatches(*compiledPatterns.mending[i], cleaned, MENDING[i].replacement);

    std::string result;
    cleaned.toUTF8String(result);
    result = trimmedWhitespaceAndNewlines(result);
    // Capitals are restored last, so that the walk runs over the trimmed, mended text.
    if (!targets.empty() && !result.empty()) result = restoredCapitals(result, targets);
    return {std::move(result), static_cast<int>(matches.size())};
}

}  // namespace lorvane
