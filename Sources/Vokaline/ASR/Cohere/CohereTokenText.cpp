/*
 * Turns decoder token ids into text. It drops ids below firstTextId, ids missing from the
 * vocabulary, empty pieces and pieces starting with "<|". Byte-fallback pieces of the form
 * "<0xHH>" are gathered into a byte buffer that passes through platform::wellFormedUTF8 before
 * joining the text. Every other piece is appended as is, and the joined result goes through
 * textFromJoinedPieces.
 */
#include "Platform/UTF8Validation.h"
#include "Vokaline/ASR/Cohere/CoherePipeline.h"
#include "Vokaline/Shared/PieceText.h"

namespace vokaline {

namespace {

// Ids below this (unknown, no speech, padding, end, start) never reach the text.
constexpr int32_t firstTextId = 5;

// Gives the value of one hexadecimal digit in either letter case, or nullopt for any other
// character.
std::optional<uint8_t> hexDigit(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

}  // namespace

std::optional<uint8_t> CoherePipeline::parseByteFallback(std::string_view piece) {
    // Only exactly six characters are accepted; for example "<0x4A>" gives high 4 and low 10, so 4
    // << 4 | 10 = 74.
    if (piece.size() != 6 || !piece.starts_with("<0x") || !piece.ends_with('>')) return std::nullopt;
    const auto high = hexDigit(piece[3]);
    const auto low = hexDigit(piece[4]);
    if (!high || !low) return std::nullopt;
    return static_cast<uint8_t>(*high << 4 | *low);
}

std::string CoherePipeline::convertTokensToText(std::span<const int32_t> ids, const Vocabulary& vocabulary) {
    std::string joined;
    std::string bytes;
    // Consecutive byte pieces stay buffered until a normal piece or the end arrives, so a
    // multi-byte UTF-8 character split over several byte tokens is checked as one sequence.
    const auto flush = [&] {
        if (bytes.empty()) return;
        joined += platform::wellFormedUTF8(bytes);
        bytes.clear();
    };
    for (const int32_t id : ids) {
        if (id < firstTextId) continue;
        const auto found = vocabulary.find(id);
        if (found == vocabulary.end()) continue;
        const std::string& piece = found->second;
        if (piece.empty() || piece.starts_with("<|")) continue;
        if (const auto byte = parseByteFallback(piece)) {
            bytes.push_back(static_cast<char>(*byte));
            continue;
        }
        flush();
        joined += piece;
    }
    // Emits bytes still buffered when the ids end on byte pieces.
    flush();
    return textFromJoinedPieces(joined);
}

}  // namespace vokaline
