/*
 * Builds the Mandarin pinyin dictionary from two length-prefixed binary files. load reads both
 * files under the speech-synthesis size limit, parseSingles and parsePhrases walk their records
 * with readTexts, and the constructor stores both maps and finds the longest phrase key. Each
 * parser checks every length against the bytes that remain before it reads, and checks each text
 * as UTF-8. It throws a LoadError naming the part at the first fault. Phrase keys are put into
 * form C both on load and on lookup, so a phrase written decomposed still finds its entry.
 */
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.h"

#include "Platform/Files/FileContents.h"
#include "Platform/UTF8Validation.h"
#include "Platform/UnicodeText.h"
#include "Vokaline/TTS/Shared/TtsFileLimits.h"

#include <algorithm>

namespace vokaline {

namespace {

// Builds the value from width bytes starting at at, least significant byte first. The caller must
// already have checked that at + width lies within bytes. For example, the bytes 0x01 0x02 with
// width 2 give 0x0201.
std::uint32_t littleEndian(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

// `count` length-prefixed UTF-8 texts from `position` on; `position` ends after them.
MandarinPinyinDict::Readings readTexts(std::string_view bytes, std::size_t& position, std::size_t count,
                                       const std::string& part) {
    MandarinPinyinDict::Readings texts;
    texts.reserve(count);
    // A count of zero gives an empty list and leaves position where it was.
    for (std::size_t i = 0; i < count; ++i) {
        // Each text needs at least its length byte. A count that reaches past the end throws with
        // the bare part name; a length that reaches past it throws with " payload" added.
        if (position >= bytes.size()) throw MandarinPinyinDict::LoadError(part);
        const std::size_t length = static_cast<unsigned char>(bytes[position]);
        if (position + 1 + length > bytes.size()) throw MandarinPinyinDict::LoadError(part + " payload");
        const std::string_view text = bytes.substr(position + 1, length);
        if (!platform::isValidUTF8(text)) throw MandarinPinyinDict::LoadError(part + " utf8");
        texts.emplace_back(text);
        position += 1 + length;
    }
    return texts;
}

}  // namespace

MandarinPinyinDict::LoadError::LoadError(std::string payload)
    : std::runtime_error("Mandarin G2P dict " + payload + " is truncated"), payload_(std::move(payload)) {}

MandarinPinyinDict::MandarinPinyinDict(Phrases phrases, Singles singles)
    : phrases_(std::move(phrases)), singles_(std::move(singles)) {
    // maxPhraseCharCount_ starts at 1 and only rises through keys, so an empty phrase map keeps 1.
    for (const auto& [key, readings] : phrases_) {
        // A key has no more characters than scalars, so only keys with more scalars need counting.
        const auto scalars = std::count_if(key.begin(), key.end(), [](char byte) { return (byte & 0xC0) != 0x80; });
        if (scalars > maxPhraseCharCount_)
            maxPhraseCharCount_ = std::max(maxPhraseCharCount_, static_cast<int>(platform::characterCount(key)));
    }
}

MandarinPinyinDict MandarinPinyinDict::load(const std::filesystem::path& singles,
                                            const std::filesystem::path& phrases) {
    // Singles are read and parsed before phrases, so a fault in the singles file throws before the
    // phrases file is opened.
    Singles singleMap = parseSingles(platform::readFileContents(singles, TtsFileLimits::maximumReadSize));
    Phrases phraseMap = parsePhrases(platform::readFileContents(phrases, TtsFileLimits::maximumReadSize));
    return MandarinPinyinDict(std::move(phraseMap), std::move(singleMap));
}

MandarinPinyinDict::Singles MandarinPinyinDict::parseSingles(std::string_view bytes) {
    Singles singles;
    singles.reserve(bytes.size() / 12);  // a record is about a dozen bytes
    for (std::size_t position = 0; position < bytes.size();) {
        // The five header bytes are four for the code point and one for the count; fewer left
        // means the file ends inside a record.
        if (position + 5 > bytes.size()) throw LoadError("singles");
        const std::uint32_t codePoint = littleEndian(bytes, position, 4);
        const std::size_t count = static_cast<unsigned char>(bytes[position + 4]);
        position += 5;
        // A code point that appears twice keeps the readings of its later record.
        singles[codePoint] = readTexts(bytes, position, count, "singles pinyin");
    }
    return singles;
}

MandarinPinyinDict::Phrases MandarinPinyinDict::parsePhrases(std::string_view bytes) {
    Phrases phrases;
    phrases.reserve(bytes.size() / 28);  // a two-character phrase with its readings is about 28 bytes
    for (std::size_t position = 0; position < bytes.size();) {
        // The three fixed bytes are a two-byte phrase length and, after the phrase, one count
        // byte. The second check covers the phrase text and that count byte together.
        if (position + 3 > bytes.size()) throw LoadError("phrases");
        const std::size_t length = littleEndian(bytes, position, 2);
        if (position + 3 + length > bytes.size()) throw LoadError("phrases payload");
        const std::string_view text = bytes.substr(position + 2, length);
        if (!platform::isValidUTF8(text)) throw LoadError("phrases utf8");
        const std::size_t count = static_cast<unsigned char>(bytes[position + 2 + length]);
        position += 3 + length;
        // Two phrases that are equal after form C collapse to one key, and the later record wins.
        phrases[platform::normalizedNFC(text)] = readTexts(bytes, position, count, "phrases pinyin");
    }
    return phrases;
}

const MandarinPinyinDict::Readings* MandarinPinyinDict::phrase(std::string_view text) const {
    // An empty map answers at once, without normalizing the text.
    if (phrases_.empty()) return nullptr;
    const auto found = phrases_.find(platform::normalizedNFC(text));
    return found == phrases_.end() ? nullptr : &found->second;
}

}  // namespace vokaline
