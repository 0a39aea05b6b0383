/*
 * Builds the StyleTTS2 symbol table from three literal strings cut into user-perceived characters,
 * and encodes text against it. symbols() fixes the id order, with the pad first. dictionary()
 * indexes those ids by NFC form, and punctuation() lets the phonemizer recognize punctuation
 * tokens. All three are function-local statics built on first call.
 */
#include "Vokaline/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.h"

#include "Platform/UnicodeText.h"
#include "Vokaline/Shared/TextMap.h"

namespace vokaline::StyleTTS2TextCleaner {

namespace {

// The space is the last punctuation symbol, so the spaces that join phonemizer pieces get their
// own id.
constexpr std::string_view punctuationText = ";:,.!?¡¿—…\"«»“” ";
constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::string_view ipaLetters =
    "ɑɐɒæɓʙβɔɕçɗɖðʤəɘɚɛɜɝɞɟʄɡɠɢʛɦɧħɥʜɨɪʝɭɬɫɮʟɱɯɰŋɳɲɴøɵɸθœɶʘɹɺɾɻʀʁɽʂʃʈʧʉʊʋⱱʌɣɤʍχʎʏʑʐʒʔʡʕʢǀǁǂǃˈˌːˑʼʴʰʱʲʷˠˤ˞↓↑→↗↘"
    "'\u0329'ᵻ";

std::vector<std::string> charactersOf(std::string_view text) {
    std::vector<std::string> characters;
    for (const std::string_view character : platform::splitIntoCharacters(text)) characters.emplace_back(character);
    return characters;
}

// Symbol (in Unicode form C) to id.
const TextMap<std::int32_t>& dictionary() {
    static const TextMap<std::int32_t> table = [] {
        TextMap<std::int32_t> map;
        const std::vector<std::string>& all = symbols();
        // An id is a symbol's position in symbols(), so the pad maps to 0 and the first
        // punctuation mark to 1.
        for (size_t id = 0; id < all.size(); ++id) map.emplace(platform::normalizedNFC(all[id]), id);
        return map;
    }();
    return table;
}

}  // namespace

const std::vector<std::string>& punctuation() {
    static const std::vector<std::string> characters = charactersOf(punctuationText);
    return characters;
}

const std::vector<std::string>& symbols() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> list{std::string(padSymbol)};
        for (const std::string_view part : {punctuationText, letters, ipaLetters})
            for (std::string& character : charactersOf(part)) list.push_back(std::move(character));
        return list;
    }();
    return all;
}

std::vector<std::int32_t> encode(std::string_view text, bool prependPad) {
    const TextMap<std::int32_t>& table = dictionary();
    std::vector<std::int32_t> ids;
    // 0 is the pad's id because padSymbol is the first entry of symbols().
    if (prependPad) ids.push_back(0);
    for (const std::string_view character : platform::splitIntoCharacters(text)) {
        auto found = table.find(character);
        // ASCII text is already in form C, so the second lookup runs only for non-ASCII. A
        // decomposed letter plus combining mark can then match its composed table entry.
        if (found == table.end() && !platform::isASCII(character))
            found = table.find(platform::normalizedNFC(character));
        // Unmatched characters are dropped silently, so there can be fewer ids than characters.
        if (found != table.end()) ids.push_back(found->second);
    }
    return ids;
}

}  // namespace vokaline::StyleTTS2TextCleaner
