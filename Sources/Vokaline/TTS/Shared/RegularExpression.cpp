/*
 * Wraps an ICU RegexPattern compiled once from UTF-8. Each call converts its text to UTF-16, makes
 * its own RegexMatcher through forEachMatch and turns each hit into a Match, with UTF-16 offsets
 * and groups converted back to UTF-8. replacingMatches collects every match before it calls the
 * transform, then rebuilds the text in a single buffer sized for the final length.
 */
#include "Vokaline/TTS/Shared/RegularExpression.h"

#include <stdexcept>
#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace vokaline {

struct RegularExpression::Compiled {
    // Keeps ICU types out of the header; the pattern is owned here.
    std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

icu::UnicodeString utf16(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string result;
    return text.toUTF8String(result);
}

// Calls `visit(matcher)` for every match of the pattern in `text` until it returns false.
template <typename Visit>
void forEachMatch(const icu::RegexPattern& pattern, const icu::UnicodeString& text, Visit visit) {
    UErrorCode status = U_ZERO_ERROR;
    // A failing status or a null matcher ends the search quietly with no matches.
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
    if (U_FAILURE(status) || !matcher) return;
    // find stops at the end of the text or on an error status, and in both cases the matches
    // already visited are kept.
    while (matcher->find(status) && U_SUCCESS(status))
        if (!visit(*matcher)) break;
}

RegularExpression::Match matchOf(icu::RegexMatcher& matcher) {
    UErrorCode status = U_ZERO_ERROR;
    RegularExpression::Match match;
    match.start = matcher.start(status);
    match.end = matcher.end(status);
    // groupCount leaves out group 0, hence the loop runs to groupCount inclusive and reserves one
    // extra slot.
    const int32_t groupCount = matcher.groupCount();
    match.groups.reserve(static_cast<size_t>(groupCount) + 1);
    for (int32_t group = 0; group <= groupCount; ++group) {
        status = U_ZERO_ERROR;
        // A group that took no part has start -1; its text is empty.
        const icu::UnicodeString captured = matcher.group(group, status);
        match.groups.push_back(U_SUCCESS(status) ? utf8(captured) : std::string());
    }
    return match;
}

}  // namespace

RegularExpression::RegularExpression(std::string_view pattern, Option option) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    // Case-insensitive matching is the only option; every other value compiles with no flags.
    const uint32_t flags = option == Option::caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(utf16(pattern), flags, parseError, status));
    if (U_FAILURE(status) || !compiled)
        throw std::invalid_argument("Regular expression does not compile (" + std::string(u_errorName(status)) +
                                    "): " + std::string(pattern));
    compiled_ = std::make_unique<const Compiled>(Compiled{std::move(compiled)});
}

std::optional<RegularExpression> RegularExpression::compiledOrNone(std::string_view pattern, Option option) {
    try {
        // Only the compile failure is turned into none; other exceptions still propagate.
        return RegularExpression(pattern, option);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

RegularExpression::~RegularExpression() = default;
RegularExpression::RegularExpression(RegularExpression&&) noexcept = default;
RegularExpression& RegularExpression::operator=(RegularExpression&&) noexcept = default;

std::vector<RegularExpression::Match> RegularExpression::matches(std::string_view text) const {
    std::vector<Match> found;
    const icu::UnicodeString unicode = utf16(text);
    forEachMatch(*compiled_->pattern, unicode, [&](icu::RegexMatcher& matcher) {
        found.push_back(matchOf(matcher));
        return true;
    });
    return found;
}

std::optional<RegularExpression::Match> RegularExpression::firstMatch(std::string_view text) const {
    std::optional<Match> found;
    const icu::UnicodeString unicode = utf16(text);
    forEachMatch(*compiled_->pattern, unicode, [&](icu::RegexMatcher& matcher) {
        found = matchOf(matcher);
        // Returning false stops the search after the first match.
        return false;
    });
    return found;
}

std::string RegularExpression::replacingMatches(std::string_view text, const Transform& transform) const {
    const icu::UnicodeString unicode = utf16(text);
    std::vector<Match> found;
    forEachMatch(*compiled_->pattern, unicode, [&](icu::RegexMatcher& matcher) {
        found.push_back(matchOf(matcher));
        return true;
    });
    // With no match the text still goes through UTF-16, so a malformed sequence comes back as
    // U+FFFD.
    if (found.empty()) return utf8(unicode);
    // Every replacement first, so that the result is allocated once at its final length.
    std::vector<std::optional<icu::UnicodeString>> replacements;
    replacements.reserve(found.size());
    // Each replaced match adjusts the length by its difference: in "a 7 b" (length 5), "7" at 2..3
    // replaced by "seven" gives 5 + 5 − 1 = 9.
    int32_t length = unicode.length();
    for (const Match& match : found) {
        std::optional<std::string> replacement = transform(match.groups);
        if (!replacement) {
            replacements.emplace_back();
            continue;
        }
        replacements.emplace_back(utf16(*replacement));
        length += replacements.back()->length() - (match.end - match.start);
    }
    // Count 0 makes an empty string whose capacity is the final length, so the appends below do
    // not reallocate.
    icu::UnicodeString rebuilt(length, UChar32{0}, 0);
    int32_t copied = 0;
    for (size_t index = 0; index < found.size(); ++index) {
        const Match& match = found[index];
        // Copies the unmatched gap between the previous match's end and this match's start.
        rebuilt.append(unicode, copied, match.start - copied);
        if (replacements[index])
            rebuilt.append(*replacements[index]);
        else
            rebuilt.append(unicode, match.start, match.end - match.start);
        copied = match.end;
    }
    // Copies the tail after the last match.
    rebuilt.append(unicode, copied, unicode.length() - copied);
    return utf8(rebuilt);
}

}  // namespace vokaline
