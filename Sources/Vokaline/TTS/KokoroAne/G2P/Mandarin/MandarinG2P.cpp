/*
 * Converts Chinese text to the voices' phoneme string. phonemize normalizes numbers, whitespace
 * and full-width punctuation, splits the text into characters and hands them to Segmenter. In one
 * pass, Segmenter turns them into segments: punctuation, literal text, lexicon hits, dictionary
 * phrases, and runs of uncovered characters. Those runs are cut by the optional HMM and read word
 * by word or character by character. Single characters with several dictionary readings become
 * targets, whose segments a g2pW model, when present, may replace. Pinyin is then queued as
 * syllables and passed through erhua, tone sandhi and encoding whenever a text segment interrupts
 * the queue.
 */
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.h"

#include "Platform/UTF8Validation.h"
#include "Platform/UnicodeText.h"
#include "Vokaline/Hub/Download/DownloadTypes.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinBopomofoMap.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinErhua.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinG2pwModel.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmmTables.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinNumberNormalizer.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinToneSandhi.h"
#include "Vokaline/TTS/KokoroAne/KokoroAneError.h"

#include <algorithm>
#include <array>
#include <unicode/utf8.h>
#include <utility>

namespace vokaline {

namespace {

using Segment = MandarinG2P::Segment;
using MandarinPinyinNormalizer::Syllable;

// Created on first use and shared by all logging in this file.
const AppLogger& mandarinG2PLogger() {
    static const AppLogger instance("MandarinG2P");
    return instance;
}

// The full-width punctuation the voices read as ASCII (or as curly quotes).
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> punctuationForms = {{
    {"\uFF0C", ","},
    {"\u3001", ","},
    {"\u3002", "."},
    {"\uFF01", "!"},
    {"\uFF1F", "?"},
    {"\uFF1B", ";"},
    {"\uFF1A", ":"},
    {"\uFF08", "("},
    {"\uFF09", ")"},
    {"\uFF0F", "/"},
    {"\u300C", "\u201C"},
    {"\u300E", "\u201C"},
    {"\u300D", "\u201D"},
    {"\u300F", "\u201D"},
}};

// Covers the CJK ideograph blocks, including the compatibility and supplementary-plane ranges,
// plus U+3007.
bool isHanziScalar(char32_t scalar) {
    return scalar == 0x3007 || (scalar >= 0x3400 && scalar <= 0x4DBF) || (scalar >= 0x4E00 && scalar <= 0x9FFF) ||
           (scalar >= 0xF900 && scalar <= 0xFAFF) || (scalar >= 0x20000 && scalar <= 0x2FA1F) ||
           (scalar >= 0x30000 && scalar <= 0x3134F);
}

// Builds the key strings the dictionary is queried with.
std::string concatenated(std::span<const std::string_view> characters) {
    std::string text;
    for (const auto character : characters) text += character;
    return text;
}

Segment pinyinSegment(std::vector<std::string> readings, int hanziCount) {
    Segment segment;
    segment.kind = Segment::Kind::pinyin;
    segment.readings = std::move(readings);
    segment.hanziCount = hanziCount;
    return segment;
}

Segment textSegment(Segment::Kind kind, std::string text) {
    Segment segment;
    segment.kind = kind;
    segment.text = std::move(text);
    return segment;
}

// Walks the characters once, keeping the literal text and the run of
// characters no phrase covered until something else starts.
class Segmenter {
public:
    // Holds references to its inputs, so it must not outlive the dictionary, the lexicon or the
    // character span. run is meant to be called once per instance.
    Segmenter(const MandarinPinyinDict& dict, const MandarinJiebaHmm* hmm, const MandarinCustomLexicon& lexicon,
              std::span<const std::string_view> characters)
        : dict_(dict), hmm_(hmm), lexicon_(lexicon), characters_(characters) {}

    MandarinG2P::SegmentResult run() {
        // Never below 2, the shortest phrase phraseAt looks for.
        const std::size_t limit = static_cast<std::size_t>(std::max(dict_.maxPhraseCharCount(), 2));
        for (std::size_t i = 0; i < characters_.size();) {
            const std::string_view character = characters_[i];
            const bool punctuation = MandarinBopomofoMap::allowedPunctuation().contains(character);
            // The checks run in priority order: punctuation and ASCII, then the user lexicon, then
            // dictionary phrases. Anything else joins the pending run. Consecutive ASCII
            // characters gather into one literal; for example, "abc" becomes a single literal
            // segment.
            if (punctuation || platform::firstScalar(character) <= 0x7F) {
                // A pending run came before this character, so its segments must be emitted first.
                flushHanziRun();
                if (punctuation) {
                    flushLiteral();
                    result_.segments.push_back(textSegment(Segment::Kind::punctuation, std::string(character)));
                } else {
                    literal_ += character;
                }
                ++i;
                continue;
            }
            // The lexicon is consulted before the dictionary, so a user's word overrides a
            // dictionary phrase. match->length counts characters.
            if (const auto match = lexicon_.longestMatch(characters_, i)) {
                flushHanziRun();
                flushLiteral();
                emitLexiconHit(*match->tokens);
                i += match->length;
                continue;
            }
            if (const std::size_t length = phraseAt(i, limit)) {
                flushHanziRun();
                flushLiteral();
                // phraseAt has just found this phrase, so the lookup result is not null.
                result_.segments.push_back(pinyinSegment(*dict_.phrase(concatenated(characters_.subspan(i, length))),
                                                         static_cast<int>(length)));
                i += length;
                continue;
            }
            // Remembers the run's absolute start, so polyphone targets can carry positions in the
            // whole character sequence.
            if (run_.empty()) runStart_ = i;
            run_.push_back(character);
            ++i;
        }
        flushHanziRun();
        flushLiteral();
        // Moving out result_ leaves this Segmenter spent.
        return std::move(result_);
    }

private:
    // The longest phrase of two characters or more starting at i, or 0.
    std::size_t phraseAt(std::size_t i, std::size_t limit) const {
        const std::size_t remaining = characters_.size() - i;
        // The caller passes i below the size, so `remaining` does not wrap.
        if (remaining < 2) return 0;
        for (std::size_t length = std::min(remaining, limit); length >= 2; --length)
            if (dict_.phrase(concatenated(characters_.subspan(i, length)))) return length;
        return 0;
    }

    void flushLiteral() {
        if (literal_.empty()) return;
        result_.segments.push_back(textSegment(Segment::Kind::literal, std::move(literal_)));
        literal_.clear();
    }

    void flushHanziRun() {
        if (run_.empty()) return;
        // Literal text gathered before the run was reached must come ahead of the run's segments.
        // For example, in "ab中" the literal "ab" is emitted first.
        flushLiteral();
        std::vector<std::string> words;
        // Without an HMM, every character of the run becomes its own word.
        if (hmm_)
            words = hmm_->segment(concatenated(run_));
        else
            for (const auto character : run_) words.emplace_back(character);
        std::size_t offset = 0;
        for (const std::string& word : words) {
            const std::vector<std::string_view> wordCharacters = platform::splitIntoCharacters(word);
            // Only words of two or more characters are looked up as phrases. Others, and
            // multi-character words the dictionary lacks, are read one character at a time.
            const MandarinPinyinDict::Readings* phrase = wordCharacters.size() > 1 ? dict_.phrase(word) : nullptr;
            if (phrase) {
                result_.segments.push_back(pinyinSegment(*phrase, static_cast<int>(wordCharacters.size())));
            } else {
                // offset + j is the character's index within the run. addSingle adds runStart_ to
                // make it absolute.
                for (std::size_t j = 0; j < wordCharacters.size(); ++j) addSingle(wordCharacters[j], offset + j);
            }
            offset += wordCharacters.size();
        }
        run_.clear();
    }

    void addSingle(std::string_view character, std::size_t runOffset) {
        const auto found = dict_.singles().find(static_cast<std::uint32_t>(platform::firstScalar(character)));
        // A character with no readings passes through as literal text.
        if (found == dict_.singles().end() || found->second.empty()) {
            result_.segments.push_back(textSegment(Segment::Kind::literal, std::string(character)));
            return;
        }
        // The target takes the index the segment is about to receive. For example, with 3 segments
        // already present, segmentIdx is 3. The dictionary's first reading stands unless g2pW
        // replaces it.
        if (found->second.size() > 1)
            result_.targets.push_back({result_.segments.size(), static_cast<int>(runStart_ + runOffset)});
        result_.segments.push_back(pinyinSegment({found->second.front()}, 1));
    }

    // Consecutive syllable tokens become one syllables segment, and consecutive symbol tokens
    // become one literal. For example, [zi4, @X, @Y, ma1] gives syllables [zi4], literal "XY",
    // then syllables [ma1]. The literal later breaks the pending syllables for sandhi.
    void emitLexiconHit(const std::vector<MandarinCustomLexicon::Token>& tokens) {
        std::vector<Syllable> syllables;
        std::string symbols;
        const auto flushSyllables = [&] {
            if (syllables.empty()) return;
            Segment segment;
            segment.kind = Segment::Kind::syllables;
            segment.syllables = std::move(syllables);
            result_.segments.push_back(std::move(segment));
            syllables.clear();
        };
        const auto flushSymbols = [&] {
            if (symbols.empty()) return;
            result_.segments.push_back(textSegment(Segment::Kind::literal, std::move(symbols)));
            symbols.clear();
        };
        for (const auto& token : tokens) {
            if (const auto* syllable = std::get_if<Syllable>(&token)) {
                flushSymbols();
                syllables.push_back(*syllable);
            } else {
                flushSyllables();
                symbols += std::get<MandarinCustomLexicon::Bopomofo>(token).symbols;
            }
        }
        flushSyllables();
        flushSymbols();
    }

    const MandarinPinyinDict& dict_;
    const MandarinJiebaHmm* hmm_;
    const MandarinCustomLexicon& lexicon_;
    std::span<const std::string_view> characters_;
    MandarinG2P::SegmentResult result_;
    std::string literal_;
    std::vector<std::string_view> run_;
    std::size_t runStart_ = 0;
};

// Erhua, sandhi and encoding of the queued syllables, appended to the output.
void flushPending(std::vector<Syllable>& pending, std::string& output) {
    if (pending.empty()) return;
    // Erhua runs before sandhi, so sandhi sees the merged syllables. A syllable that cannot be
    // encoded is dropped with a warning, and no exception is thrown.
    MandarinErhua::merge(pending);
    MandarinToneSandhi::apply(pending);
    for (const auto& syllable : pending) {
        if (const auto encoded = MandarinBopomofoMap::encode(syllable.base, syllable.tone, syllable.erhua))
            output += *encoded;
        else
            mandarinG2PLogger().warning("Mandarin G2P dropped untranslatable syllable '" + syllable.base +
                                        std::to_string(syllable.tone) + "'");
    }
    pending.clear();
}

}  // namespace

// The lexicon is held through a pointer to const, so setCustomLexicon can swap it without touching
// any lexicon already handed out.
MandarinG2P::MandarinG2P(std::shared_ptr<const MandarinPinyinDict> dict,
                         std::shared_ptr<const MandarinJiebaHmm> jiebaHmm, std::shared_ptr<MandarinG2pwModel> g2pw)
    : dict_(std::move(dict)),
      jiebaHmm_(std::move(jiebaHmm)),
      g2pw_(std::move(g2pw)),
      customLexicon_(std::make_shared<const MandarinCustomLexicon>(MandarinCustomLexicon::empty())) {}

// This form has no HMM and no g2pW model. Runs are therefore read one character at a time, and
// polyphones keep the dictionary's first reading.
MandarinG2P::MandarinG2P(std::shared_ptr<const MandarinPinyinDict> dict, MandarinCustomLexicon customLexicon)
    : dict_(std::move(dict)), customLexicon_(std::make_shared<const MandarinCustomLexicon>(std::move(customLexicon))) {}

void MandarinG2P::setCustomLexicon(MandarinCustomLexicon lexicon) {
    customLexicon_ = std::make_shared<const MandarinCustomLexicon>(std::move(lexicon));
}

bool MandarinG2P::looksLikeHanzi(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t offset = 0; offset < length;) {
        UChar32 scalar = 0;
        // Ill-formed bytes decode as U+FFFD, which lies in none of the ranges. The scan stops at
        // the first hanzi it finds.
        U8_NEXT_OR_FFFD(bytes, offset, length, scalar);
        if (isHanziScalar(static_cast<char32_t>(scalar))) return true;
    }
    return false;
}

// Whitespace runs collapse to one space, and leading and trailing space is dropped. For example, "
// 你 \n 好 " gives "你 好".
std::string MandarinG2P::normalizeText(std::string_view input) {
    const std::string text = platform::wellFormedUTF8(input);
    std::string output;
    bool previousWasSpace = false;
    for (const std::string_view character : platform::splitIntoCharacters(text)) {
        const bool space = platform::isWhitespaceOrNewline(platform::firstScalar(character));
        if (space) {
            if (!output.empty() && !previousWasSpace) output += ' ';
        } else {
            const auto form = std::find_if(punctuationForms.begin(), punctuationForms.end(),
                                           [&](const auto& entry) { return entry.first == character; });
            output += form == punctuationForms.end() ? character : form->second;
        }
        previousWasSpace = space;
    }
    return platform::trimmedWhitespaceAndNewlines(output);
}

MandarinG2P::SegmentResult MandarinG2P::segment(std::span<const std::string_view> characters) const {
    // Each call builds a fresh Segmenter, so segment keeps no state between calls.
    return Segmenter(*dict_, jiebaHmm_.get(), *customLexicon_, characters).run();
}

std::string MandarinG2P::phonemize(std::string_view text) const {
    // Number normalization runs first, on the raw text. Input that leaves nothing after both steps
    // is rejected.
    const std::string normalized = normalizeText(MandarinNumberNormalizer::normalize(text));
    if (normalized.empty()) throw KokoroAneError::inputProcessingFailed("(empty input)");
    const std::vector<std::string_view> characters = platform::splitIntoCharacters(normalized);
    SegmentResult result = segment(characters);

    // g2pW is consulted only when some character has several readings. The positions index the
    // same character vector that the model is given.
    if (g2pw_ && !result.targets.empty()) {
        std::vector<int> positions;
        for (const auto& target : result.targets) positions.push_back(target.charPos);
        try {
            // Targets with no label keep the dictionary's first reading. A labelled target's
            // segment becomes a text segment, so it also ends the pending syllables.
            const auto labels = g2pw_->disambiguate(characters, positions);
            for (const auto& target : result.targets)
                if (const auto label = labels.find(target.charPos); label != labels.end())
                    result.segments[target.segmentIdx] = textSegment(
                        Segment::Kind::bopomofoOverride, MandarinPolyphoneCatalog::toneDigitForm(label->second));
        } catch (...) {
            mandarinG2PLogger().warning("g2pW disambiguation failed (" + describe(std::current_exception()) +
                                        ") \u2014 falling back to dict pick");
        }
    }

    std::string output;
    std::vector<Syllable> pending;
    // Syllables from consecutive pinyin and lexicon segments share one queue, so erhua and sandhi
    // can act across word boundaries. Only text segments split the queue.
    for (const auto& segment : result.segments) {
        switch (segment.kind) {
            case Segment::Kind::pinyin:
                for (const auto& reading : segment.readings)
                    pending.push_back(MandarinPinyinNormalizer::normalize(reading));
                break;
            case Segment::Kind::syllables:
                pending.insert(pending.end(), segment.syllables.begin(), segment.syllables.end());
                break;
            case Segment::Kind::punctuation:
            case Segment::Kind::literal:
            case Segment::Kind::bopomofoOverride:
                flushPending(pending, output);
                output += segment.text;
                break;
        }
    }
    flushPending(pending, output);
    // Reached when every syllable was dropped and no text segment was emitted.
    if (output.empty())
        throw KokoroAneError::inputProcessingFailed("Mandarin G2P produced no phonemes for input '" +
                                                    std::string(text) + "'");
    return output;
}

}  // namespace vokaline
