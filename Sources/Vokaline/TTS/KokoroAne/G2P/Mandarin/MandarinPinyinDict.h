#pragma once

#include "Vokaline/Shared/TextMap.h"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vokaline {

// The Mandarin front end's readings: each phrase (a word of several
// characters) to one tone-marked pinyin syllable per character, and each
// character (by its scalar value) to its readings, the first being its default
// and any further ones marking it polyphonic. Phrase keys are kept in Unicode
// form C; readings byte for byte. An immutable value.
class MandarinPinyinDict {
public:
    using Readings = std::vector<std::string>;
    using Phrases = TextMap<Readings>;
    using Singles = std::unordered_map<std::uint32_t, Readings>;

    // A file that ends inside a record or holds invalid UTF-8; `payload` names
    // the part ("singles pinyin utf8", "phrases payload", …).
    class LoadError : public std::runtime_error {
    public:
        explicit LoadError(std::string payload);
        const std::string& payload() const noexcept { return payload_; }

    private:
        std::string payload_;
    };

    MandarinPinyinDict(Phrases phrases, Singles singles);

    // Reads and parses the singles file, then the phrases file. Throws
    // LoadError, or the platform's PosixError unchanged (unreadable, not a
    // regular file, larger than the speech-synthesis read limit).
    static MandarinPinyinDict load(const std::filesystem::path& singles, const std::filesystem::path& phrases);
    // Records of u32 LE code point, u8 count, count × (u8 length, UTF-8).
    static Singles parseSingles(std::string_view bytes);
    // Records of u16 LE length, UTF-8 phrase, u8 count, count × (u8 length, UTF-8).
    static Phrases parsePhrases(std::string_view bytes);

    const Phrases& phrases() const { return phrases_; }
    const Singles& singles() const { return singles_; }
    // The most characters of any phrase key, at least 1.
    int maxPhraseCharCount() const { return maxPhraseCharCount_; }

    // The readings of a phrase, whichever Unicode form it is written in; null when unknown.
    const Readings* phrase(std::string_view text) const;

private:
    Phrases phrases_;
    Singles singles_;
    int maxPhraseCharCount_ = 1;
};

}  // namespace vokaline
