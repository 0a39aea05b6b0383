/*
 * Builds, once per process, the bytes of a 4001-piece vocabulary drawn from fixed-seed prose.
 * prose makes the text, scalarsOf splits it into UTF-8 scalars, and appendVarint writes the length
 * prefixes. proseVocabularyModel joins them in a function-local static: it marks spaces, keeps
 * each distinct scalar, adds random substrings until there are 4001 pieces, and writes each piece
 * with a random score as a length-prefixed record.
 */
#pragma once

// Mixed prose and a 4001-piece SentencePiece vocabulary drawn from it (every
// scalar of the prose on its own, the rest substrings of 2 to 16 scalars,
// random scores), for the benchmarks of the PocketTTS text path.
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace lorvane::benchmarks {

// U+2581 takes three bytes in UTF-8; it stands in for each space and also opens the text.
inline const std::string marker = "\u2581";

inline std::string prose(size_t characters, bool ascii) {
    static const std::vector<std::string> words = {
        "the",        "morning",  "river",   "ran",      "quietly", "past",      "old",   "mill",
        "where",      "children", "played,", "and",      "bakers",  "opened",    "their", "shops.",
        "Travellers", "rested",   "by",      "fountain", "talking", "of",        "roads", "they",
        "walked;",    "winter",   "brought", "snow",     "to",      "mountains", "valley"};
    static const std::vector<std::string> accented = {"café", "naïve", "über", "façade", "señor", "déjà"};
    std::mt19937 random(7);
    std::string text;
    size_t count = 0;
    while (count < characters) {
        const bool pickAccented = !ascii && random() % 6 == 0;
        const std::string& word = pickAccented ? accented[random() % accented.size()] : words[random() % words.size()];
        text += word + " ";
        // count is in characters, not bytes. Each accented word has one two-byte letter, so "café
        // " adds 6 bytes but only 5 characters. The text can pass `characters` by up to one word.
        count += word.size() + 1 - (pickAccented ? 1 : 0);
    }
    return text;
}

inline std::vector<std::string> scalarsOf(const std::string& text) {
    std::vector<std::string> scalars;
    for (size_t i = 0; i < text.size();) {
        size_t length = 1;
        while (i + length < text.size() && (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80) ++length;
        scalars.push_back(text.substr(i, length));
        i += length;
    }
    return scalars;
}

// Writes seven bits per byte, low bits first, with the high bit set on all but the last byte, so
// 300 gives 0xAC 0x02.
inline void appendVarint(std::vector<std::uint8_t>& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

inline const std::vector<std::uint8_t>& proseVocabularyModel() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::string marked;
        for (char c : prose(4000, false)) {
            if (c == ' ')
                marked += marker;
            else
                marked.push_back(c);
        }
        const std::vector<std::string> scalars = scalarsOf(marker + marked);
        std::mt19937 random(11);
        std::set<std::string> texts(scalars.begin(), scalars.end());
        std::vector<std::string> ordered(texts.begin(), texts.end());
        while (ordered.size() < 4001) {
            const size_t length = 2 + random() % 15;
            // start + length stays below scalars.size(), so a piece of 2 to 16 scalars never runs
            // past the end.
            const size_t start = random() % (scalars.size() - length);
            std::string piece;
            for (size_t i = start; i < start + length; ++i) piece += scalars[i];
            // A piece already in the set is dropped and drawn again.
            if (texts.insert(piece).second) ordered.push_back(piece);
        }
        std::uniform_real_distribution<float> score(-12.0f, -1.0f);
        std::vector<std::uint8_t> out;
        for (const std::string& text : ordered) {
            std::vector<std::uint8_t> body = {0x0A};
            appendVarint(body, text.size());
            body.insert(body.end(), text.begin(), text.end());
            const float value = score(random);
            std::uint8_t bits[4];
            std::memcpy(bits, &value, 4);  // little-endian host
            body.push_back(0x15);
            body.insert(body.end(), bits, bits + 4);
            out.push_back(0x0A);
            // Each record is a tag, the body's length and the body. A piece "ab" has a 9-byte body
            // (tag, length, 2 text bytes, tag, 4 score bytes) and an 11-byte record.
            appendVarint(out, body.size());
            out.insert(out.end(), body.begin(), body.end());
        }
        return out;
    }();
    return bytes;
}

}  // namespace lorvane::benchmarks
