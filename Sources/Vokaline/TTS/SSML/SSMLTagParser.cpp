#include "Vokaline/TTS/SSML/SSMLTagParser.h"

#include "Platform/UnicodeText.h"
#include "Vokaline/TTS/Shared/RegularExpression.h"

#include <algorithm>
#include <cstdint>
#include <functional>

namespace vokaline::SSMLTagParser {

namespace {

using Option = RegularExpression::Option;

struct Patterns {
    RegularExpression phoneme{R"(<phoneme\s+([^>]+)>([^<]*)</phoneme>)", Option::caseInsensitive};
    RegularExpression sub{R"(<sub\s+([^>]+)>([^<]*)</sub>)", Option::caseInsensitive};
    RegularExpression sayAs{R"(<say-as\s+([^>]+)>([^<]*)</say-as>)", Option::caseInsensitive};
    RegularExpression ph{R"(\bph\s*=\s*["']([^"']*)["'])", Option::caseInsensitive};
    RegularExpression alphabet{R"(\balphabet\s*=\s*["']([^"']*)["'])", Option::caseInsensitive};
    RegularExpression alias{R"(\balias\s*=\s*["']([^"']*)["'])", Option::caseInsensitive};
    RegularExpression interpretAs{R"(\binterpret-as\s*=\s*["']([^"']*)["'])", Option::caseInsensitive};
    RegularExpression format{R"(\bformat\s*=\s*["']([^"']*)["'])", Option::caseInsensitive};
};

const Patterns& patterns() {
    static const Patterns shared;
    return shared;
}

constexpr std::size_t notABoundary = SIZE_MAX;

// Byte offset of every UTF-16 offset of well-formed UTF-8 text (one past the
// end included); the inside of a surrogate pair has none.
std::vector<std::size_t> byteOffsetsByUtf16Offset(std::string_view text) {
    std::vector<std::size_t> offsets;
    offsets.reserve(text.size() + 1);
    for (const std::string_view scalar : platform::splitIntoScalars(text)) {
        offsets.push_back(static_cast<std::size_t>(scalar.data() - text.data()));
        if (scalar.size() == 4) offsets.push_back(notABoundary);
    }
    offsets.push_back(text.size());
    return offsets;
}

std::optional<std::string> firstValue(const RegularExpression& attribute, const std::string& attributes) {
    const auto match = attribute.firstMatch(attributes);
    if (!match) return std::nullopt;
    return match->groups[1];
}

using TagMaker =
    std::function<std::optional<SSMLParsedTag::TagType>(const std::string& attributes, const std::string& content)>;

void appendMatches(const RegularExpression& element, std::string_view text, const std::vector<std::size_t>& offsets,
                   const TagMaker& makeTag, std::vector<SSMLParsedTag>& tags) {
    for (const auto& match : element.matches(text)) {
        if (match.start < 0 || match.end < match.start || static_cast<std::size_t>(match.end) >= offsets.size())
            continue;
        const std::size_t start = offsets[static_cast<std::size_t>(match.start)];
        const std::size_t end = offsets[static_cast<std::size_t>(match.end)];
        if (start == notABoundary || end == notABoundary || match.groups.size() < 3) continue;
        if (auto type = makeTag(match.groups[1], match.groups[2]))
            tags.push_back(SSMLParsedTag{std::move(*type), start, end});
    }
}

}  // namespace

std::vector<SSMLParsedTag> parse(std::string_view text) {
    const Patterns& p = patterns();
    const auto offsets = byteOffsetsByUtf16Offset(text);
    std::vector<SSMLParsedTag> tags;
    appendMatches(
        p.phoneme, text, offsets,
        [&](const std::string& attributes, const std::string& content) -> std::optional<SSMLParsedTag::TagType> {
            auto ph = firstValue(p.ph, attributes);
            if (!ph) return std::nullopt;
            auto alphabet = firstValue(p.alphabet, attributes).value_or("ipa");
            return SSMLParsedTag::Phoneme{std::move(alphabet), std::move(*ph), content};
        },
        tags);
    appendMatches(
        p.sub, text, offsets,
        [&](const std::string& attributes, const std::string& content) -> std::optional<SSMLParsedTag::TagType> {
            auto alias = firstValue(p.alias, attributes);
            if (!alias) return std::nullopt;
            return SSMLParsedTag::Sub{std::move(*alias), content};
        },
        tags);
    appendMatches(
        p.sayAs, text, offsets,
        [&](const std::string& attributes, const std::string& content) -> std::optional<SSMLParsedTag::TagType> {
            auto interpretAs = firstValue(p.interpretAs, attributes);
            if (!interpretAs) return std::nullopt;
            return SSMLParsedTag::SayAs{std::move(*interpretAs), firstValue(p.format, attributes), content};
        },
        tags);
    std::stable_sort(tags.begin(), tags.end(),
                     [](const SSMLParsedTag& a, const SSMLParsedTag& b) { return a.start > b.start; });
    return tags;
}

}  // namespace vokaline::SSMLTagParser
