#pragma once

#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.h"

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vokaline {

class MandarinG2pwModel;
class MandarinJiebaHmm;
class MandarinPinyinDict;

// Chinese text to the phoneme string of the Mandarin voices: numbers as
// Chinese numerals, full-width punctuation as ASCII, then the custom lexicon,
// dictionary phrases and the word-cutting model (when present) for the
// readings, the g2pW model (when present) for polyphonic characters, and
// erhua, tone sandhi and the bopomofo-based alphabet for each run of
// syllables. Punctuation and text without a reading pass through. A value:
// copies share the dictionary and the two models; the custom lexicon is each
// copy's own.
class MandarinG2P {
public:
    // One piece of the segmented text.
    struct Segment {
        enum class Kind { pinyin, syllables, punctuation, literal, bopomofoOverride };
        Kind kind = Kind::literal;
        std::vector<std::string> readings;  // pinyin: tone-marked, one per character
        int hanziCount = 0;                 // pinyin: characters covered
        std::vector<MandarinPinyinNormalizer::Syllable> syllables;
        std::string text;  // punctuation, literal, bopomofoOverride
    };
    // A one-character pinyin segment whose reading the g2pW model may choose.
    struct PolyphoneTarget {
        std::size_t segmentIdx = 0;
        int charPos = 0;
    };
    struct SegmentResult {
        std::vector<Segment> segments;
        std::vector<PolyphoneTarget> targets;
    };

    MandarinG2P(std::shared_ptr<const MandarinPinyinDict> dict, std::shared_ptr<const MandarinJiebaHmm> jiebaHmm,
                std::shared_ptr<MandarinG2pwModel> g2pw);
    // Without the word-cutting model and the g2pW model.
    MandarinG2P(std::shared_ptr<const MandarinPinyinDict> dict, MandarinCustomLexicon customLexicon);

    // Throws KokoroAneError inputProcessingFailed for text that is empty once
    // normalised, or that gives no phonemes. A failing g2pW model and an
    // unencodable reading are warnings only.
    std::string phonemize(std::string_view text) const;

    // Any scalar in U+3007, U+3400–4DBF, U+4E00–9FFF, U+F900–FAFF,
    // U+20000–2FA1F or U+30000–3134F.
    static bool looksLikeHanzi(std::string_view text);
    // Full-width punctuation as ASCII (corner brackets as curly quotes), each
    // run of white space as one space, trimmed. Malformed UTF-8 reads as U+FFFD.
    static std::string normalizeText(std::string_view text);
    SegmentResult segment(std::span<const std::string_view> characters) const;

    const MandarinCustomLexicon& customLexicon() const { return *customLexicon_; }
    void setCustomLexicon(MandarinCustomLexicon lexicon);

    const MandarinPinyinDict& dict() const { return *dict_; }
    bool hasJiebaHmm() const { return jiebaHmm_ != nullptr; }
    bool hasG2pw() const { return g2pw_ != nullptr; }

private:
    std::shared_ptr<const MandarinPinyinDict> dict_;
    std::shared_ptr<const MandarinJiebaHmm> jiebaHmm_;
    std::shared_ptr<MandarinG2pwModel> g2pw_;
    std::shared_ptr<const MandarinCustomLexicon> customLexicon_;
};

}  // namespace vokaline
