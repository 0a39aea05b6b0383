#include "Vokaline/TTS/SSML/SSMLTagParser.h"

#include "Vokaline/TTS/Shared/RegularExpression.h"

#include <algorithm>
#include <functional>

namespace vokaline::SSMLTagParser {

namespace {

using Option = RegularExpression::Option;

// An element is "<name", white space, the attribute text up to the first ">",
// the inner text up to the next "<", and "</name>", every name in any letter
// case. The element is found by its brackets alone: the expressions below only
// ever look at the few bytes after one bracket, or at one attribute text, so a
// text full of openings that never close costs one pass, not one pass each.
class ElementFinder {
public:
    explicit ElementFinder(std::string_view name)
        : name_(name),
          opening_("\\A<" + std::string(name) + "(?=\\s)", Option::caseInsensitive),
          closing_("\\A</" + std::string(name) + ">", Option::caseInsensitive) {}

    struct Found {
        std::size_t start = 0;
        std::size_t end = 0;
        std::string attributes;
        std::string content;
    };

    // Every element, left to right, none inside another.
    std::vector<Found> findAll(std::string_view text) const {
        std::vector<Found> found;
        std::size_t next = text.find('<');
        while (next != std::string_view::npos) {
            const std::size_t start = next;
            next = text.find('<', start + 1);
            const auto nameEnd = openingEnd(text, start);
            if (!nameEnd) continue;
            const std::size_t attributesEnd = text.find('>', *nameEnd);
            // No opening after this one has a ">" to end its attributes either.
            if (attributesEnd == std::string_view::npos) break;
            auto attributes = attributeText(text.substr(*nameEnd, attributesEnd - *nameEnd));
            if (!attributes) continue;
            const std::size_t contentEnd = text.find('<', attributesEnd + 1);
            const auto end = contentEnd == std::string_view::npos ? std::nullopt : closingEnd(text, contentEnd);
            if (!end) {
                // Every opening before this ">" shares its inner text and missing end tag.
                next = contentEnd;
                continue;
            }
            found.push_back(Found{start, *end, std::move(*attributes),
                                  std::string(text.substr(attributesEnd + 1, contentEnd - attributesEnd - 1))});
            next = text.find('<', *end);
        }
        return found;
    }

private:
    enum class Comparison { same, different, undecided };

    // The bytes at `at` against a lower-case ASCII literal, letter case aside.
    // An ASCII letter folds only to its own letters, so an ASCII byte decides;
    // a non-ASCII one (a long s folds to "s") is left to the full expression.
    static Comparison compareAscii(std::string_view text, std::size_t at, std::string_view literal) {
        for (std::size_t index = 0; index < literal.size(); ++index) {
            if (at + index >= text.size()) return Comparison::different;
            const auto byte = static_cast<unsigned char>(text[at + index]);
            if (byte >= 0x80) return Comparison::undecided;
            const auto lower = static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
            if (lower != literal[index]) return Comparison::different;
        }
        return Comparison::same;
    }

    static bool isAsciiSpace(char byte) { return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r'; }
    static bool isPrintableAscii(char byte) { return byte > ' ' && byte < 0x7F; }

    // Long enough for any spelling of a name or end tag that folds to it.
    static constexpr std::size_t nameWindow = 64;

    static std::optional<std::size_t> matchedEnd(const RegularExpression& expression, std::string_view text,
                                                 std::size_t at) {
        const auto match = expression.firstMatch(text.substr(at, nameWindow));
        if (!match) return std::nullopt;
        return at + match->groups[0].size();
    }

    // Where the element name after "<" ends, when white space follows it.
    std::optional<std::size_t> openingEnd(std::string_view text, std::size_t start) const {
        const std::size_t nameEnd = start + 1 + name_.size();
        switch (compareAscii(text, start + 1, name_)) {
            case Comparison::different: return std::nullopt;
            case Comparison::same:
                if (nameEnd >= text.size() || isPrintableAscii(text[nameEnd])) return std::nullopt;
                if (isAsciiSpace(text[nameEnd])) return nameEnd;
                break;
            case Comparison::undecided: break;
        }
        return matchedEnd(opening_, text, start);
    }

    // Where the end tag at `at` ends, if one is there.
    std::optional<std::size_t> closingEnd(std::string_view text, std::size_t at) const {
        switch (compareAscii(text, at + 2, name_)) {
            case Comparison::different: return std::nullopt;
            case Comparison::same: {
                const std::size_t end = at + 2 + name_.size();
                if (text.substr(at, 2) != "</" || end >= text.size() || text[end] != '>') return std::nullopt;
                return end + 1;
            }
            case Comparison::undecided: break;
        }
        if (text.substr(at, 2) != "</") return std::nullopt;
        return matchedEnd(closing_, text, at);
    }

    // The attribute text of the white space and text between a name and its
    // ">": what follows the leading white space, which keeps its last
    // character when nothing else is left; none for a lone white space.
    static std::optional<std::string> attributeText(std::string_view between) {
        const bool plainAscii = std::all_of(between.begin(), between.end(),
                                            [](char byte) { return isAsciiSpace(byte) || isPrintableAscii(byte); });
        if (!plainAscii) {
            static const RegularExpression spaceThenAttributes(R"(\A\s+([^>]+)\z)");
            const auto match = spaceThenAttributes.firstMatch(between);
            if (!match) return std::nullopt;
            return match->groups[1];
        }
        const auto firstText = std::find_if_not(between.begin(), between.end(), isAsciiSpace);
        if (firstText != between.end()) return std::string(firstText, between.end());
        if (between.size() < 2) return std::nullopt;
        return std::string(1, between.back());
    }

    std::string name_;
    RegularExpression opening_;
    RegularExpression closing_;
};

struct Patterns {
    ElementFinder phoneme{"phoneme"};
    ElementFinder sub{"sub"};
    ElementFinder sayAs{"say-as"};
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

std::optional<std::string> firstValue(const RegularExpression& attribute, const std::string& attributes) {
    const auto match = attribute.firstMatch(attributes);
    if (!match) return std::nullopt;
    return match->groups[1];
}

using TagMaker =
    std::function<std::optional<SSMLParsedTag::TagType>(const std::string& attributes, const std::string& content)>;

void appendMatches(const ElementFinder& element, std::string_view text, const TagMaker& makeTag,
                   std::vector<SSMLParsedTag>& tags) {
    for (const auto& found : element.findAll(text))
        if (auto type = makeTag(found.attributes, found.content))
            tags.push_back(SSMLParsedTag{std::move(*type), found.start, found.end});
}

}  // namespace

std::vector<SSMLParsedTag> parse(std::string_view text) {
    const Patterns& p = patterns();
    std::vector<SSMLParsedTag> tags;
    appendMatches(
        p.phoneme, text,
        [&](const std::string& attributes, const std::string& content) -> std::optional<SSMLParsedTag::TagType> {
            auto ph = firstValue(p.ph, attributes);
            if (!ph) return std::nullopt;
            auto alphabet = firstValue(p.alphabet, attributes).value_or("ipa");
            return SSMLParsedTag::Phoneme{std::move(alphabet), std::move(*ph), content};
        },
        tags);
    appendMatches(
        p.sub, text,
        [&](const std::string& attributes, const std::string& content) -> std::optional<SSMLParsedTag::TagType> {
            auto alias = firstValue(p.alias, attributes);
            if (!alias) return std::nullopt;
            return SSMLParsedTag::Sub{std::move(*alias), content};
        },
        tags);
    appendMatches(
        p.sayAs, text,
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
