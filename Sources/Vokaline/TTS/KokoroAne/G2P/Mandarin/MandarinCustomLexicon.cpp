/*
 * Builds and queries the user's lexicon. Text or a word map becomes entries whose words are put in
 * Unicode form C, and each token is checked to be encodable pinyin or symbols drawn from the
 * voices' alphabet; failures are thrown as KokoroAneError. The entries constructor derives two
 * lookup aids: the byte-sorted word list and the longest word length in characters. The map
 * constructor, parse and merged all build through it. longestMatch uses those aids to find the
 * longest word at a position, normalizing only the candidates whose bytes may not already be in
 * form C.
 */
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.h"

#include "Platform/Files/FileContents.h"
#include "Platform/QuickNFCCheck.h"
#include "Platform/UTF8Validation.h"
#include "Platform/UnicodeText.h"
#include "Vokaline/Shared/PieceText.h"
#include "Vokaline/Shared/PrefixNarrowing.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinBopomofoMap.h"
#include "Vokaline/TTS/KokoroAne/KokoroAneError.h"
#include "Vokaline/TTS/Shared/TtsFileLimits.h"

#include <algorithm>
#include <set>

namespace vokaline {

namespace {

// The prefix lets callers tell lexicon errors from the other input-processing failures.
KokoroAneError failure(const std::string& problem) {
    return KokoroAneError::inputProcessingFailed("MandarinCustomLexicon: " + problem);
}

// Every character a bopomofo token may hold: those of the initial and final
// symbols, the tone digits and the allowed punctuation.
const std::set<std::string, std::less<>>& symbolCharacters() {
    // Built once. Each symbol is split into characters so that a token is checked one character at
    // a time. A token passes if each of its characters appears in some symbol, tone digit or
    // punctuation mark.
    static const std::set<std::string, std::less<>> characters = [] {
        std::set<std::string, std::less<>> set;
        const auto addAll = [&](std::string_view symbols) {
            for (const std::string_view character : platform::splitIntoCharacters(symbols)) set.emplace(character);
        };
        for (const auto& [letters, symbol] : MandarinBopomofoMap::initialMap()) addAll(symbol);
        for (const auto& [letters, symbol] : MandarinBopomofoMap::finalMap()) addAll(symbol);
        addAll("12345");
        for (const auto& punctuation : MandarinBopomofoMap::allowedPunctuation()) addAll(punctuation);
        return set;
    }();
    return characters;
}

int characterCount(std::string_view word) { return static_cast<int>(platform::characterCount(word)); }

}  // namespace

// maxKeyCharCount_ caps how many characters longestMatch joins, because no word is longer.
// sortedWords_ gives the prefix walk the words in byte order.
MandarinCustomLexicon::MandarinCustomLexicon(Entries entries) : entries_(std::move(entries)) {
    sortedWords_.reserve(entries_.size());
    for (const auto& [word, tokens] : entries_) {
        maxKeyCharCount_ = std::max(maxKeyCharCount_, characterCount(word));
        sortedWords_.push_back(word);
    }
    std::sort(sortedWords_.begin(), sortedWords_.end());
}

// Words that normalize alike collapse into one entry. The last of them in the input map's order
// wins. The pointers into `entries` live only while this constructor runs. Assigning from the
// entries constructor fills the derived fields.
MandarinCustomLexicon::MandarinCustomLexicon(const std::map<std::string, std::vector<std::string>>& entries) {
    std::map<std::string, const std::vector<std::string>*> ordered;  // form C in code-point order
    for (const auto& [word, strings] : entries) ordered[platform::normalizedNFC(word)] = &strings;
    Entries parsed;
    for (const auto& [word, strings] : ordered) parsed[word] = parseTokens(word, *strings);
    *this = MandarinCustomLexicon(std::move(parsed));
}

std::vector<MandarinCustomLexicon::Token> MandarinCustomLexicon::parseTokens(const std::string& word,
                                                                             const std::vector<std::string>& strings) {
    if (word.empty()) throw failure("empty word");
    if (strings.empty()) throw failure("'" + word + "' has no tokens");
    std::vector<Token> tokens;
    tokens.reserve(strings.size());
    for (const std::string& text : strings) {
        if (text.empty()) throw failure("'" + word + "' has an empty token");
        // For an '@' token, the rest must be non-empty and made only of symbol characters. It is
        // stored without the '@' and copied to the output unchanged.
        if (text.front() == '@') {
            const std::string_view symbols = std::string_view(text).substr(1);
            if (symbols.empty()) throw failure("'" + word + "' has a bare '@' token");
            for (const std::string_view character : platform::splitIntoCharacters(symbols))
                if (!symbolCharacters().contains(character))
                    throw failure("'" + word + "' bopomofo token contains char '" + std::string(character) +
                                  "' that is not in the v1.1-zh vocab");
            tokens.emplace_back(Bopomofo{std::string(symbols)});
            continue;
        }
        const auto syllable = MandarinPinyinNormalizer::parseDigitForm(text);
        if (!syllable)
            throw failure("'" + word + "' has invalid pinyin token '" + text +
                          "' (expected base+tone-digit, e.g. 'zi4')");
        // Encoding is tried here, with erhua off, so a bad syllable fails the load. Otherwise it
        // would later be dropped with only a warning when text is phonemized.
        if (!MandarinBopomofoMap::encode(syllable->base, syllable->tone, false))
            throw failure("'" + word + "' token '" + text + "' parsed but MandarinBopomofoMap can't encode it");
        tokens.emplace_back(*syllable);
    }
    return tokens;
}

// Invalid bytes are replaced before splitting, so every later step sees well-formed UTF-8.
MandarinCustomLexicon MandarinCustomLexicon::parse(std::string_view input) {
    const std::string wellFormed = platform::wellFormedUTF8(input);
    const std::string_view text = wellFormed;
    struct Line {
        std::string word;
        std::vector<std::string> tokens;
    };
    std::vector<Line> lines;
    TextMap<bool> seen;
    std::size_t number = 0;
    // The `<=` bound handles a last line with no LF. Text ending in LF yields one final empty
    // line, which is skipped as blank.
    for (std::size_t position = 0; position <= text.size();) {
        const std::size_t feed = std::min(text.find('\n', position), text.size());
        std::string_view line = text.substr(position, feed - position);
        if (feed < text.size() && line.ends_with('\r')) line.remove_suffix(1);
        position = feed + 1;
        // Skipped lines are counted too, so error messages cite the file's real line numbers.
        ++number;
        const std::string_view trimmed = trimmingSpacesAndTabs(line);
        if (trimmed.empty() || trimmed.front() == '#') continue;
        std::vector<std::string> fields = platform::splitAtWhitespace(trimmed);
        if (fields.size() < 2)
            throw failure("line " + std::to_string(number) + " has no tokens: '" + std::string(trimmed) + "'");
        std::string word = platform::normalizedNFC(fields.front());
        // Duplicates are found after normalization, so two spellings with the same form C clash.
        // The message shows the spelling as written.
        if (!seen.emplace(word, true).second)
            throw failure("duplicate word '" + fields.front() + "' on line " + std::to_string(number));
        fields.erase(fields.begin());
        lines.push_back({std::move(word), std::move(fields)});
    }
    Entries entries;
    // `lines` keeps file order, so the first bad token reported is the earliest one in the file.
    for (const auto& [word, strings] : lines) entries[word] = parseTokens(word, strings);
    return MandarinCustomLexicon(std::move(entries));
}

MandarinCustomLexicon MandarinCustomLexicon::load(const std::filesystem::path& file) {
    const std::string text = platform::readFileContents(file, TtsFileLimits::maximumReadSize);
    // load rejects invalid UTF-8 outright, unlike parse, which would silently replace the bad
    // bytes.
    if (!platform::isValidUTF8(text)) throw failure("file is not valid UTF-8 at " + file.string());
    return parse(text);
}

const MandarinCustomLexicon& MandarinCustomLexicon::empty() {
    // One default-constructed lexicon is shared by every call.
    static const MandarinCustomLexicon lexicon;
    return lexicon;
}

std::optional<MandarinCustomLexicon::Match> MandarinCustomLexicon::longestMatch(
    std::span<const std::string_view> characters, std::size_t start) const {
    // An empty lexicon or a start past the end matches nothing.
    if (entries_.empty() || start >= characters.size()) return std::nullopt;
    // Example: 5 characters, start 3 and a longest word of 4 characters give limit 2. Only "c3"
    // and "c3c4" are candidates.
    const std::size_t limit = std::min(characters.size() - start, static_cast<std::size_t>(maxKeyCharCount_));
    // The candidates are the prefixes of one string: ends[length] is where the one of `length` characters ends.
    std::string joined;
    std::vector<std::size_t> ends{0};
    ends.reserve(limit + 1);
    for (std::size_t k = start; k < start + limit; ++k) {
        joined += characters[k];
        ends.push_back(joined.size());
    }
    const auto matchOf = [&](std::string_view word, std::size_t length) -> std::optional<Match> {
        const auto found = entries_.find(word);
        if (found == entries_.end()) return std::nullopt;
        return Match{length, &found->second};
    };
    // Candidates up to `settled` characters are their own form C; longer ones (combining marks, compatibility
    // characters, bad bytes) are normalised one by one, longest first.
    const std::size_t quickBytes = platform::quickNFCPrefixLength(joined);
    // `settled` is the longest candidate that lies wholly within the quick-check prefix. The loop
    // stops at 0 because ends[0] is 0. If quickBytes is 0, every candidate is normalized one by
    // one.
    std::size_t settled = limit;
    while (ends[settled] > quickBytes) --settled;
    // These candidates are longer than every settled one, so the first hit here is the answer.
    for (std::size_t length = limit; length > settled; --length)
        if (const auto match =
                matchOf(platform::normalizedNFC(std::string_view(joined).substr(0, ends[length])), length))
            return match;
    // The settled candidates grow one character at a time through the words that start with them; the walk
    // stops where no word continues.
    PrefixNarrowing words(sortedWords_);
    std::size_t longest = 0;
    for (std::size_t length = 1; length <= settled; ++length) {
        if (!words.extend(std::string_view(joined).substr(ends[length - 1], ends[length] - ends[length - 1]))) break;
        if (words.exact()) longest = length;
    }
    if (longest == 0) return std::nullopt;
    // The settled prefix is already in form C, so it is looked up as it stands.
    return matchOf(std::string_view(joined).substr(0, ends[longest]), longest);
}

MandarinCustomLexicon MandarinCustomLexicon::merged(const MandarinCustomLexicon& other) const {
    // The result is built through the entries constructor, so the longest length and the sorted
    // list cover both lexicons.
    Entries entries = entries_;
    for (const auto& [word, tokens] : other.entries_) entries[word] = tokens;
    return MandarinCustomLexicon(std::move(entries));
}

}  // namespace vokaline
