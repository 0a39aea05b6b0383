#include "Vokaline/TTS/SSML/SSMLProcessor.h"

#include "Platform/UTF8Validation.h"
#include "Platform/UnicodeText.h"
#include "Vokaline/Shared/PieceText.h"
#include "Vokaline/TTS/SSML/SSMLTagParser.h"
#include "Vokaline/TTS/SSML/SayAsInterpreter.h"

#include <algorithm>
#include <type_traits>

namespace vokaline::SSMLProcessor {

namespace {

// Apostrophes that belong to a word (U+2019 is a closing quotation mark, not one of them).
bool isPhoneticApostrophe(std::string_view character) {
    return character == "'" || character == "\u02BC" || character == "\u201B" || character == "\u2035" ||
           character == "\u2032";
}

bool keepsWordOpen(std::string_view character) {
    const char32_t scalar = platform::firstScalar(character);
    return platform::isLetter(scalar) || platform::isNumeric(scalar) || isPhoneticApostrophe(character) ||
           platform::containsEmojiScalar(character);
}

// Counts the complete words of a text that only grows at its end. Every count
// re-reads the previous prefix's last character, so a character that grows
// with the appended text is classed as a whole.
class WordCounter {
public:
    std::int64_t completeWordsIn(std::string_view prefix) {
        const auto characters = platform::splitIntoCharacters(prefix.substr(settledBytes_));
        std::int64_t count = settledCount_;
        bool inWord = settledInWord_;
        for (std::size_t index = 0; index < characters.size(); ++index) {
            if (index + 1 == characters.size()) {
                settledBytes_ = static_cast<std::size_t>(characters[index].data() - prefix.data());
                settledCount_ = count;
                settledInWord_ = inWord;
            }
            if (keepsWordOpen(characters[index])) {
                inWord = true;
            } else if (inWord) {
                ++count;
                inWord = false;
            }
        }
        return count;
    }

private:
    std::size_t settledBytes_ = 0;
    std::int64_t settledCount_ = 0;
    bool settledInWord_ = false;
};

// The ph value cut at spaces (U+0020 only), empty pieces dropped; a value
// without a space is one token, even when empty.
std::vector<std::string> phonemeTokens(std::string_view ph) {
    const std::string_view trimmed = trimmingSpacesAndTabs(ph);
    if (trimmed.find(' ') == std::string_view::npos) return {std::string(trimmed)};
    std::vector<std::string> tokens;
    std::size_t start = 0;
    while (start <= trimmed.size()) {
        const std::size_t space = std::min(trimmed.find(' ', start), trimmed.size());
        if (space > start) tokens.emplace_back(trimmed.substr(start, space - start));
        start = space + 1;
    }
    return tokens;
}

TtsPhoneticOverride phoneticOverride(std::int64_t wordIndex, const SSMLParsedTag::Phoneme& phoneme) {
    std::vector<std::string> scalars;
    for (const std::string_view scalar : platform::splitIntoScalars(phoneme.ph)) scalars.emplace_back(scalar);
    return TtsPhoneticOverride{wordIndex, phonemeTokens(phoneme.ph), std::move(scalars), phoneme.ph,
                               std::string(trimmingSpacesAndTabs(phoneme.content))};
}

}  // namespace

SSMLProcessingResult process(std::string_view input) {
    if (input.find('<') == std::string_view::npos) return {std::string(input), {}};
    const std::string text = platform::wellFormedUTF8(input);
    auto tags = SSMLTagParser::parse(text);
    std::reverse(tags.begin(), tags.end());

    // The spoken text is built left to right, so a phoneme element's word index
    // counts the spoken words before it, earlier elements already replaced.
    SSMLProcessingResult result;
    WordCounter words;
    std::size_t copied = 0;
    for (const SSMLParsedTag& tag : tags) {
        result.text.append(text, copied, tag.start - copied);
        copied = tag.end;
        std::visit(
            [&](const auto& element) {
                using Element = std::decay_t<decltype(element)>;
                if constexpr (std::is_same_v<Element, SSMLParsedTag::Phoneme>) {
                    const std::int64_t wordIndex = words.completeWordsIn(result.text);
                    result.text += element.content;
                    result.phoneticOverrides.push_back(phoneticOverride(wordIndex, element));
                } else if constexpr (std::is_same_v<Element, SSMLParsedTag::Sub>) {
                    result.text += element.alias;
                } else {
                    result.text += SayAsInterpreter::interpret(element.content, element.interpretAs, element.format);
                }
            },
            tag.type);
    }
    result.text.append(text, copied);

    // Equal indices keep the later element first.
    auto& overrides = result.phoneticOverrides;
    std::reverse(overrides.begin(), overrides.end());
    std::stable_sort(
        overrides.begin(), overrides.end(),
        [](const TtsPhoneticOverride& a, const TtsPhoneticOverride& b) { return a.wordIndex < b.wordIndex; });
    return result;
}

}  // namespace vokaline::SSMLProcessor
